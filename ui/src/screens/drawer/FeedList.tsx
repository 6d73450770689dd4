import type { FeedItem, FeedLevel } from "../../state/feed";
import { feedTime } from "../../format/time";

const LABELS: Record<FeedLevel, string> = {
  outage: "Outage",
  alert: "Alert",
  degraded: "Degraded",
  warning: "Warning",
  info: "Info",
};

function Glyph({ level }: { level: FeedLevel }) {
  return (
    <svg className="feed-glyph" viewBox="0 0 12 12" aria-hidden="true">
      {level === "info" ? (
        <>
          <circle cx="6" cy="6" r="5" />
          <path d="M6 5.2v3.4M6 3.4v.9" />
        </>
      ) : (
        <>
          <path d="M6 1l5 9.2H1z" />
          <path d="M6 4.6v2.6M6 8.6v.6" />
        </>
      )}
    </svg>
  );
}

export interface FeedListProps {
  items: readonly FeedItem[];
  showScope?: boolean;
  onDismiss?: (id: string) => void;
}

/** The status feed's items as a list; texts from the service are shown as text. */
export function FeedList({ items, showScope = true, onDismiss }: FeedListProps) {
  if (items.length === 0) return <p className="feed-empty">Nothing to report. Everything is up.</p>;
  return (
    <ul className="feed">
      {items.map((item) => (
        <li key={item.key} className={`feed-item level-${item.level}`}>
          <div className="feed-top">
            <span className="feed-chip">
              <Glyph level={item.level} />
              {LABELS[item.level]}
            </span>
            {showScope && <span className="feed-scope">{item.scope}</span>}
            {item.id && onDismiss && (
              <button
                type="button"
                className="feed-close"
                title="Dismiss"
                aria-label="Dismiss"
                onClick={() => onDismiss(item.id!)}
              >
                <svg viewBox="0 0 10 10" aria-hidden="true">
                  <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
                </svg>
              </button>
            )}
          </div>
          <h4 className="feed-heading">{item.heading}</h4>
          <p className="feed-when">
            {feedTime(item.at)}
            {item.until ? <span className="feed-until"> · until {feedTime(item.until)}</span> : null}
          </p>
          {item.body !== "" && <p className="feed-body">{item.body}</p>}
        </li>
      ))}
    </ul>
  );
}
