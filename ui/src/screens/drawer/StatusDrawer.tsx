import { useEffect } from "react";
import { Backdrop } from "../../chrome/Backdrop";
import type { FeedItem } from "../../state/feed";
import { FeedList } from "./FeedList";

export interface StatusDrawerProps {
  items: readonly FeedItem[];
  onClose: () => void;
  onDismiss: (id: string) => void;
}

/** The panel from the right edge with everything the platform has said. */
export function StatusDrawer({ items, onClose, onDismiss }: StatusDrawerProps) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);

  return (
    <Backdrop className="drawer-backdrop" onDismiss={onClose}>
      <aside className="drawer" role="dialog" aria-modal="true" aria-label="Status">
        <header className="drawer-head">
          <h3>Status</h3>
          <button type="button" className="drawer-close" aria-label="Close" onClick={onClose}>
            <svg viewBox="0 0 12 12" aria-hidden="true">
              <path d="M1 1l10 10M11 1L1 11" />
            </svg>
          </button>
        </header>
        <div className="drawer-body">
          <FeedList items={items} onDismiss={onDismiss} />
        </div>
      </aside>
    </Backdrop>
  );
}
