import type { ReactNode } from "react";
import type { ChatMessage, Friend, FriendRequest, FriendsState, TitleView } from "../../bridge/types";
import { cappedCount } from "../../format/counts";
import { relativeTime } from "../../format/time";
import { Avatar } from "../common/Avatar";
import { FriendRow } from "./FriendRow";
import { conversationOrder, groupFriends, lastMessages } from "./model";

export interface FriendsListProps {
  friends: readonly Friend[];
  search: string;
  titles: readonly TitleView[];
  onSelect: (f: Friend) => void;
  onJoin: (f: Friend) => void;
  onRemove: (f: Friend) => void;
}

export function FriendsList({ friends, search, titles, ...actions }: FriendsListProps) {
  if (friends.length === 0)
    return (
      <p className="friends-empty">
        Nobody yet. Add somebody by their name and tag — the four characters after the <b>#</b>.
      </p>
    );
  const groups = groupFriends(friends, search, titles);
  if (groups.length === 0) return <p className="friends-empty">Nobody matches “{search.trim()}”.</p>;
  return (
    <div className="friends-list">
      {groups.map((g) => (
        <section key={g.key} className="friends-group">
          <h4>
            {g.label}
            <span className="friends-count">{g.members.length}</span>
          </h4>
          {g.members.map((f) => (
            <FriendRow key={f.id} friend={f} titles={titles} {...actions} />
          ))}
        </section>
      ))}
    </div>
  );
}

export function Conversations(props: { state: FriendsState; me: string; onSelect: (f: Friend) => void }) {
  const unread = props.state.unread ?? {};
  const last = lastMessages(props.state.conversations ?? [], props.me);
  const rows = conversationOrder(props.state.friends, last);
  if (rows.length === 0)
    return <p className="friends-empty">Nothing recent. Pick somebody from the friends list to start.</p>;
  return (
    <>
      {rows.map((f) => {
        const m: ChatMessage = last.get(f.id)!;
        const count = unread[f.id] ?? 0;
        return (
          <button
            key={f.id}
            type="button"
            className={count > 0 ? "conversation unread" : "conversation"}
            onClick={() => props.onSelect(f)}
          >
            <Avatar name={f.gamename} id={f.id} avatar={f.avatar_url} online={f.online} />
            <span className="conversation-text">
              <span className="conversation-name">{f.gamename}</span>
              <span className="conversation-last">
                {m.from_id === props.me && <span className="dim">You: </span>}
                {m.body}
              </span>
            </span>
            {count > 0 ? (
              <span className="conversation-count" aria-label={`${count} unread`}>
                {cappedCount(count)}
              </span>
            ) : (
              <span className="conversation-when">{relativeTime(m.sent_at)}</span>
            )}
          </button>
        );
      })}
    </>
  );
}

function Request({ r, children, dim }: { r: FriendRequest; children: ReactNode; dim?: boolean }) {
  return (
    <div className="request">
      <Avatar name={r.person.gamename} id={r.person.id} avatar={r.person.avatar_url} />
      <span className={dim ? "request-name dim" : "request-name"}>
        {r.person.gamename}
        <span className="tag">#{r.person.gametag}</span>
      </span>
      {children}
    </div>
  );
}

export interface RequestsProps {
  incoming: readonly FriendRequest[];
  outgoing: readonly FriendRequest[];
  onAccept: (id: string) => void;
  onDecline: (id: string) => void;
  onWithdraw: (id: string) => void;
}

export function Requests({ incoming, outgoing, onAccept, onDecline, onWithdraw }: RequestsProps) {
  if (incoming.length === 0 && outgoing.length === 0) return <p className="friends-empty">Nothing waiting.</p>;
  return (
    <>
      {incoming.length > 0 && (
        <section className="friends-section">
          <h4>Wants to be friends</h4>
          {incoming.map((r) => (
            <Request key={r.id} r={r}>
              <button type="button" className="tiny-button accept" title="Accept" onClick={() => onAccept(r.id)}>
                Accept
              </button>
              <button type="button" className="tiny-button" title="Decline" onClick={() => onDecline(r.id)}>
                No
              </button>
            </Request>
          ))}
        </section>
      )}
      {outgoing.length > 0 && (
        <section className="friends-section">
          <h4>Asked</h4>
          {outgoing.map((r) => (
            <Request key={r.id} r={r} dim>
              <button type="button" className="tiny-button" title="Take it back" onClick={() => onWithdraw(r.id)}>
                Cancel
              </button>
            </Request>
          ))}
        </section>
      )}
    </>
  );
}
