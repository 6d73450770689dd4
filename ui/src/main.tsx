import { createRoot } from "react-dom/client";
import { installDragRegions } from "./bridge/window";
import { Root } from "./Root";
import { RootController } from "./state/controller";
import "./theme/theme.css";

const controller = new RootController();
installDragRegions();
controller.start();
createRoot(document.getElementById("root")!).render(<Root controller={controller} />);
