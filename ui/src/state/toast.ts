/** One toast as the root's list holds it. */
export interface Toast {
  id: number;
  /** "update" and "chat" toasts replace the listed toast of their kind; error toasts have none. */
  kind?: string;
  body: string;
  tone?: "bad";
  action?: { label: string; run: () => unknown };
  /** Life in milliseconds; absent means the default, 0 means until replaced or dismissed. */
  timeout?: number;
}

export type NewToast = Omit<Toast, "id">;

export const DEFAULT_TOAST_MS = 6000;

/** The list after pushing a toast: a toast of the same kind leaves, the new one goes to the end. */
export function withToast(list: readonly Toast[], toast: Toast): Toast[] {
  const kept = toast.kind === undefined ? list : list.filter((t) => t.kind !== toast.kind);
  return [...kept, toast];
}

export function withoutToast(list: readonly Toast[], id: number): Toast[] {
  return list.filter((t) => t.id !== id);
}

/** The toast that `onError` shows: stacks with the others and lives the default time. */
export function errorToast(text: string): NewToast {
  return { body: text, tone: "bad" };
}
