import { errorMessage } from "../state/errorMessage";
import type { Toast } from "../state/toast";

export interface ToastsProps {
  toasts: readonly Toast[];
  onDismiss: (id: number) => void;
  onError: (text: string) => void;
}

export function Toasts({ toasts, onDismiss, onError }: ToastsProps) {
  if (toasts.length === 0) return null;
  const run = async (toast: Toast) => {
    try {
      await toast.action?.run();
    } catch (failure) {
      onError(errorMessage(failure));
    }
  };
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={toast.tone === "bad" ? "toast bad" : "toast"}>
          <span className="toast-body">{toast.body}</span>
          {toast.action && (
            <button type="button" className="toast-action" onClick={() => void run(toast)}>
              {toast.action.label}
            </button>
          )}
          <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
            <svg viewBox="0 0 12 12" aria-hidden="true">
              <path d="M1 1l10 10M11 1L1 11" />
            </svg>
          </button>
        </div>
      ))}
    </div>
  );
}
