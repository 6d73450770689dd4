import { useState } from "react";
import { errorMessage } from "../state/errorMessage";
import type { Toast } from "../state/toast";

export interface ToastsProps {
  toasts: readonly Toast[];
  onDismiss: (id: number) => void;
  onError: (text: string) => void;
  /** A dialog is open: the stack stands above it, so an error raised there is seen while it stays open. */
  above?: boolean;
  /** Told when the pointer comes to rest on the stack and when it leaves. */
  onHold?: (held: boolean) => void;
}

interface Shown {
  toast: Toast;
  gone: boolean;
}

/**
 * While the pointer is on the stack nothing in it moves: a toast that goes keeps its place, unseen,
 * and new ones wait, so a click meant for one toast never lands on the next. The stack takes the
 * pointer as a whole meanwhile, so that the gaps between toasts do not count as leaving it.
 */
function steady(frozen: readonly Toast[] | null, toasts: readonly Toast[]): Shown[] {
  if (frozen === null) return toasts.map((toast) => ({ toast, gone: false }));
  return frozen.map((old) => {
    const now = toasts.find((t) => t.id === old.id);
    return { toast: now ?? old, gone: now === undefined };
  });
}

export function Toasts({ toasts, onDismiss, onError, above, onHold }: ToastsProps) {
  const [frozen, setFrozen] = useState<readonly Toast[] | null>(null);
  const shown = steady(frozen, toasts);
  if (toasts.length === 0 && shown.length === 0) return null;
  const run = async (toast: Toast) => {
    try {
      await toast.action?.run();
    } catch (failure) {
      onError(errorMessage(failure));
    }
  };
  const hold = (held: boolean) => {
    setFrozen(held ? shown.filter((s) => !s.gone).map((s) => s.toast) : null);
    onHold?.(held);
  };
  let className = "toasts";
  if (above) className += " above";
  if (frozen !== null) className += " held";
  return (
    <div
      className={className}
      role="status"
      aria-live="polite"
      onMouseEnter={() => hold(true)}
      onMouseLeave={() => hold(false)}
    >
      {shown.map(({ toast, gone }) => (
        <div
          key={toast.id}
          className={`${toast.tone === "bad" ? "toast bad" : "toast"}${gone ? " gone" : ""}`}
          aria-hidden={gone ? "true" : undefined}
        >
          <span className="toast-body">{toast.body}</span>
          {toast.action && (
            <button
              type="button"
              className="toast-action"
              tabIndex={gone ? -1 : undefined}
              onClick={gone ? undefined : () => void run(toast)}
            >
              {toast.action.label}
            </button>
          )}
          <button
            type="button"
            className="toast-close"
            aria-label="Dismiss"
            tabIndex={gone ? -1 : undefined}
            onClick={gone ? undefined : () => onDismiss(toast.id)}
          >
            <svg viewBox="0 0 12 12" aria-hidden="true">
              <path d="M1 1l10 10M11 1L1 11" />
            </svg>
          </button>
        </div>
      ))}
    </div>
  );
}
