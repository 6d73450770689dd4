import { useSyncExternalStore } from "react";
import type { RootController } from "./controller";
import type { RootState } from "./rootState";

/** The root state of a controller, redrawn on every change. */
export function useRootState(controller: RootController): RootState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}
