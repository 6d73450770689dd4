import type { ReactNode } from "react";
import { useEffect, useRef, useState } from "react";
import type { AccountState, Friend, FriendsState, TitleView } from "../../bridge/types";
import { useCall } from "../../state/useCommands";
import { ChatDock } from "../chat/ChatDock";
import { Avatar } from "../common/Avatar";
import { AddFriend } from "./AddFriend";
import { AddPersonIcon, BubbleIcon, IntoEdgeIcon, ListIcon } from "./icons";
import { Conversations, FriendsList, Requests } from "./Lists";
import { sumUnread } from "./model";

export interface FriendsPanelProps {
  account: AccountState;
  friends: FriendsState;
  titles: readonly TitleView[];
  onChatOpen: (id: string | null) => void;
  onCollapse: () => void;
  onError: (text: string) => void;
  /** No friends list has arrived yet: the lists wait behind a spinner rather than say nobody is there. */
  loading?: boolean;
}

type View = "friends" | "conversations" | "add";

/** The right-hand column: the player, their friends, conversations and requests, and the open chat. */
export function FriendsPanel({ account, friends, titles, onChatOpen, onCollapse, onError, loading = false }: FriendsPanelProps) {
  const [view, setView] = useState<View>("friends");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Friend | null>(null);
  const player = account.player;
  const me = player?.id ?? "";
  const unread = sumUnread(friends.unread);
  const waiting = friends.incoming.length + friends.outgoing.length;

  const current = selected ? (friends.friends.find((f) => f.id === selected.id) ?? selected) : null;
  const listed = selected !== null && friends.friends.some((f) => f.id === selected.id);
  useEffect(() => {
    if (selected !== null && !listed) setSelected(null);
  }, [selected, listed]);

  // The core counts a friend's whispers as unread only while their chat is not open.
  const report = useRef(onChatOpen);
  report.current = onChatOpen;
  const selectedId = current?.id ?? null;
  const reported = useRef<string | null>(null);
  useEffect(() => {
    report.current(null);
    return () => report.current(null);
  }, []);
  useEffect(() => {
    if (reported.current === selectedId) return;
    reported.current = selectedId;
    report.current(null);
    if (selectedId !== null) report.current(selectedId);
  }, [selectedId]);

  const call = useCall(onError);

  const tabs: Array<{ key: View; label: string; badge: number; icon: ReactNode }> = [
    { key: "friends", label: "Friends", badge: 0, icon: <ListIcon /> },
    {
      key: "conversations",
      label: unread > 0 ? `Conversations (${unread} unread)` : "Conversations",
      badge: unread,
      icon: <BubbleIcon />,
    },
    { key: "add", label: waiting > 0 ? `Add a friend (${waiting} waiting)` : "Add a friend", badge: waiting, icon: <AddPersonIcon /> },
  ];

  return (
    <>
      <aside className="friends">
        {player && (
          <div className="me">
            <Avatar name={player.gamename} id={player.id} avatar={player.avatar_url} online />
            <div className="me-text">
              <span className="me-name" title={player.game_id}>
                {player.gamename}
                <span className="tag">#{player.gametag}</span>
              </span>
              <span className="me-state">
                <span className="live-dot" aria-hidden="true" />
                Online
              </span>
            </div>
            <button
              type="button"
              className="me-out"
              title="Hide the friends panel"
              aria-label="Hide the friends panel"
              onClick={onCollapse}
            >
              <IntoEdgeIcon />
            </button>
          </div>
        )}
        <div className="tabs friends-tabs" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.key}
              type="button"
              role="tab"
              aria-selected={view === t.key}
              className={view === t.key ? "tab friends-tab on" : "tab friends-tab"}
              title={t.label}
              aria-label={t.label}
              onClick={() => setView(t.key)}
            >
              {t.icon}
              {t.badge !== 0 && <span className="friends-badge">{t.badge}</span>}
            </button>
          ))}
        </div>
        {view === "friends" && (
          <input
            className="friends-search"
            placeholder="Search"
            aria-label="Search friends"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
        {!friends.connected && (
          <p className="friends-offline">
            <span className="spinner tiny" aria-hidden="true" />
            Reconnecting…
          </p>
        )}
        <div className="friends-scroll">
          {view === "add" && <AddFriend onEscape={() => setView("friends")} />}
          {loading ? (
            <p className="friends-empty" aria-busy="true">
              <span className="spinner tiny" aria-hidden="true" />
            </p>
          ) : (
            <>
              {view === "add" && (
                <Requests
                incoming={friends.incoming}
                outgoing={friends.outgoing}
                onAccept={(id) => call((c) => c.acceptRequest(id))}
                onDecline={(id) => call((c) => c.declineRequest(id))}
                onWithdraw={(id) => call((c) => c.withdrawRequest(id))}
                />
              )}
              {view === "conversations" && <Conversations state={friends} me={me} onSelect={setSelected} />}
              {view === "friends" && (
                <FriendsList
                  friends={friends.friends}
                  search={search}
                  titles={titles}
                  onSelect={setSelected}
                  onJoin={(f) => call((c) => c.joinFriend(f.id))}
                  onRemove={(f) => call((c) => c.removeFriend(f.id))}
                />
              )}
            </>
          )}
        </div>
      </aside>
      {current && listed && (
        <ChatDock key={current.id} friend={current} titles={titles} onClose={() => setSelected(null)} onError={onError} />
      )}
    </>
  );
}
