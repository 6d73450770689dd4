import { cappedCount } from "../../format/counts";
import { OutOfEdgeIcon } from "./icons";

/** The button that stands in for the hidden friends panel. */
export function FriendsReopen({ unread, onOpen }: { unread: number; onOpen: () => void }) {
  return (
    <button
      type="button"
      className="friends-reopen"
      title={unread > 0 ? `Show the friends panel (${unread} unread)` : "Show the friends panel"}
      aria-label={unread > 0 ? `Show the friends panel, ${unread} unread` : "Show the friends panel"}
      onClick={onOpen}
    >
      <OutOfEdgeIcon />
      {unread > 0 && <span className="friends-badge on-reopen">{cappedCount(unread)}</span>}
    </button>
  );
}
