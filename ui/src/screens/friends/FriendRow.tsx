import { useEffect, useState } from "react";
import type { Friend, TitleView } from "../../bridge/types";
import { isClockTimer } from "../../format/time";
import { Avatar } from "../common/Avatar";
import { activityText, isJoinable, partyText, titleLabel } from "./model";

/** "In a game", "In the launcher" or "Offline", as the friend row and the chat head show it. */
export function FriendState({ friend, titles }: { friend: Friend; titles: readonly TitleView[] }) {
  if (friend.title !== "")
    return (
      <span className="live">
        <span className="live-dot" aria-hidden="true" />
        {titleLabel(titles, friend.title)}
      </span>
    );
  return <>{friend.online ? "In the launcher" : "Offline"}</>;
}

function Doing({ friend }: { friend: Friend }) {
  const activity = friend.activity!;
  const ticking = activity.progress !== undefined && isClockTimer(activity.progress);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  const text = activityText(activity, ticking ? now : Date.now());
  const party = partyText(activity);
  if (text === "" && party === "") return null;
  return (
    <span className="friend-doing">
      <span className="friend-doing-text">{text}</span>
      {party !== "" && (
        <span className="friend-party" title="Party">
          {party}
        </span>
      )}
    </span>
  );
}

export interface FriendRowProps {
  friend: Friend;
  titles: readonly TitleView[];
  onSelect: (f: Friend) => void;
  onJoin: (f: Friend) => void;
  onRemove: (f: Friend) => void;
}

export function FriendRow({ friend: f, titles, onSelect, onJoin, onRemove }: FriendRowProps) {
  return (
    <div className={f.online ? "friend" : "friend away"}>
      <button type="button" className="friend-main" title="Send a message" onClick={() => onSelect(f)}>
        <Avatar name={f.gamename} id={f.id} avatar={f.avatar_url} online={f.online} />
        <span className="friend-text">
          <span className="friend-name">
            {f.gamename}
            <span className="tag">#{f.gametag}</span>
          </span>
          <span className="friend-state">
            <FriendState friend={f} titles={titles} />
          </span>
          {f.title !== "" && f.activity && <Doing friend={f} />}
        </span>
      </button>
      {isJoinable(f) && (
        <button type="button" className="tiny-button accept" title={`Join ${f.gamename}`} onClick={() => onJoin(f)}>
          Join
        </button>
      )}
      <button
        type="button"
        className="tiny-button"
        title={`Remove ${f.game_id}`}
        aria-label={`Remove ${f.game_id}`}
        onClick={() => onRemove(f)}
      >
        ×
      </button>
    </div>
  );
}
