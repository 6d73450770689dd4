import type { TitleView } from "../../bridge/types";
import { formatBytes } from "../../format/bytes";

export type MainAction = "stop_game" | "cancel_install" | "install_title" | "play" | null;

export interface MainButton {
  label: string;
  className: string;
  action: MainAction;
  disabled: boolean;
  tooltip?: string;
}

/** The title page's main button for the title's status and run state: the first row that holds. */
export function mainButton(t: TitleView, running: boolean, signedIn: boolean): MainButton {
  if (running) return { label: "Running — stop", className: "primary running", action: "stop_game", disabled: false };
  switch (t.status) {
    case "working":
      return { label: "Stop", className: "primary", action: "cancel_install", disabled: false };
    case "not_installed":
      if (!t.latest_version)
        return {
          label: "Not released yet",
          className: "primary",
          action: null,
          disabled: true,
          tooltip: `Nothing has been released on ${t.channel} yet`,
        };
      return {
        label: t.download_size > 0 ? `Install · ${formatBytes(t.download_size)}` : "Install",
        className: "primary",
        action: "install_title",
        disabled: false,
      };
    case "update_available":
      return {
        label: t.download_size > 0 ? `Update · up to ${formatBytes(t.download_size)}` : "Update",
        className: "primary",
        action: "install_title",
        disabled: false,
      };
    case "broken":
      return { label: "Repair", className: "primary", action: "install_title", disabled: false };
    case "ready":
      return {
        label: "Play",
        className: "primary play",
        action: "play",
        disabled: !signedIn || !t.playable,
        tooltip: !signedIn ? "Sign in first" : !t.playable ? "This release does not say what to run" : undefined,
      };
  }
}
