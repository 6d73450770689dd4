import { invoke, listen } from "./shell";

// The window operations of the title bar, which the shell answers itself.

export const DRAG_REGION = "data-drag-region";

/** Spread onto an element to make it a drag region: `<div {...dragRegion}>`. */
export const dragRegion = { [DRAG_REGION]: "" } as const;

export function minimizeWindow(): Promise<unknown> {
  return invoke("plugin:window|minimize");
}

export function toggleMaximizeWindow(): Promise<unknown> {
  return invoke("plugin:window|toggle_maximize");
}

export async function isWindowMaximized(): Promise<boolean> {
  return (await invoke<boolean>("plugin:window|is_maximized")) === true;
}

/** Calls the handler after each change of the window's size; resolves with the unsubscribe. */
export function onWindowResized(handler: () => void): Promise<() => void> {
  return listen("window:resized", () => handler());
}

function onPointerDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION)) return;
  const cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
  // Failures (no shell, refused) leave the window where it is; nothing to tell the player.
  invoke(cmd).catch(() => {});
}

/** Makes every element carrying the drag-region attribute move the window; returns the undo. */
export function installDragRegions(doc: Document = document): () => void {
  doc.addEventListener("mousedown", onPointerDown);
  return () => doc.removeEventListener("mousedown", onPointerDown);
}
