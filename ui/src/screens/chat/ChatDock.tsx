import { type FormEvent, useEffect, useRef, useState } from "react";
import { onEvent } from "../../bridge/events";
import type { ChatMessage, Friend, TitleView } from "../../bridge/types";
import { localDateTime } from "../../format/time";
import { reportFailure } from "../../state/errorMessage";
import { useCommands } from "../../state/useCommands";
import { Avatar } from "../common/Avatar";
import { CloseCross } from "../common/icons";
import { FriendState } from "../friends/FriendRow";

export interface ChatDockProps {
  friend: Friend;
  titles: readonly TitleView[];
  onClose: () => void;
  onError: (text: string) => void;
}

const withMessage = (list: readonly ChatMessage[], m: ChatMessage): ChatMessage[] =>
  list.some((x) => x.id === m.id) ? [...list] : [...list, m];

/** One conversation: loaded when the dock opens, new whispers appended, sends from the input. */
export function ChatDock({ friend, titles, onClose, onError }: ChatDockProps) {
  const commands = useCommands();
  const [messages, setMessages] = useState<ChatMessage[] | null>(null);
  const [typed, setTyped] = useState("");
  const end = useRef<HTMLDivElement>(null);
  // Whispers and sends that come before the conversation has loaded wait here.
  const early = useRef<ChatMessage[]>([]);
  const loaded = useRef(false);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  const add = (m: ChatMessage) => {
    if (!loaded.current) {
      early.current = withMessage(early.current, m);
      return;
    }
    setMessages((list) => withMessage(list ?? [], m));
  };

  useEffect(() => {
    let open = true;
    commands.conversation(friend.id).then(
      (list) => {
        if (!open) return;
        loaded.current = true;
        setMessages(early.current.reduce(withMessage, [...list]));
      },
      (failure) => {
        if (!open) return;
        loaded.current = true;
        setMessages([...early.current]);
        reportFailure(errorRef.current)(failure);
      },
    );
    let unlisten: (() => void) | null = null;
    onEvent("chat", (m) => {
      if (open && (m.from_id === friend.id || m.to_id === friend.id)) add(m);
    }).then(
      (off) => {
        if (open) unlisten = off;
        else off();
      },
      // Registering fails only without a bridge, which the root's snapshot failure already reports.
      () => {},
    );
    return () => {
      open = false;
      unlisten?.();
    };
    // A new dock is made for each friend, so the id never changes under one.
  }, []);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages]);

  const send = (e: FormEvent) => {
    e.preventDefault();
    const body = typed.trim();
    if (body === "") return;
    setTyped("");
    commands.sendMessage(friend.id, body).then(add, (failure) => {
      setTyped(body);
      reportFailure(onError)(failure);
    });
  };

  return (
    <section className="chat-dock" aria-label={`Chat with ${friend.game_id}`}>
      <header className="chat-head">
        <Avatar name={friend.gamename} id={friend.id} avatar={friend.avatar_url} online={friend.online} />
        <span className="chat-who">
          <span className="chat-name">
            {friend.gamename}
            <span className="tag">#{friend.gametag}</span>
          </span>
          <span className="chat-state">
            <FriendState friend={friend} titles={titles} />
          </span>
        </span>
        <button type="button" className="chat-close" aria-label="Close" title="Close" onClick={onClose}>
          <CloseCross />
        </button>
      </header>
      <div className="chat-log">
        {messages === null ? (
          <p className="chat-empty">
            <span className="spinner tiny" aria-hidden="true" />
          </p>
        ) : messages.length === 0 ? (
          <p className="chat-empty">Nothing here yet. Say something.</p>
        ) : (
          messages.map((m) => (
            <p key={m.id} className={m.from_id === friend.id ? "bubble theirs" : "bubble mine"} title={localDateTime(m.sent_at)}>
              {m.body}
            </p>
          ))
        )}
        <div ref={end} />
      </div>
      <form className="chat-compose" onSubmit={send}>
        <input
          value={typed}
          placeholder={`Message ${friend.gamename}`}
          maxLength={2000}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button type="submit" className="tiny-button accept" disabled={typed.trim() === ""}>
          Send
        </button>
      </form>
    </section>
  );
}
