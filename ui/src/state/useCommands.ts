import { createContext, useContext } from "react";
import { type Commands, commands as bridgeCommands } from "./commands";
import { reportFailure } from "./errorMessage";

/**
 * Where every screen gets the core's commands. The root provides its controller's commands, so a
 * test that hands the controller other commands reaches every screen the same way; a screen drawn
 * alone (a test of one screen) talks to the bridge.
 */
export const CommandsContext = createContext<Commands>(bridgeCommands);

export function useCommands(): Commands {
  return useContext(CommandsContext);
}

/** Runs one command; a failure goes to the screen's `onError` as its error text. */
export type Call = (run: (commands: Commands) => Promise<unknown>) => void;

export function useCall(onError: (text: string) => void): Call {
  const commands = useCommands();
  return (run) => {
    run(commands).catch(reportFailure(onError));
  };
}
