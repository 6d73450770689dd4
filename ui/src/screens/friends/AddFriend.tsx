import { type FormEvent, useEffect, useRef, useState } from "react";
import { errorMessage } from "../../state/errorMessage";
import { useCommands } from "../../state/useCommands";
import { parseNameTag } from "./model";

/** The form that asks somebody to be friends, by their name and tag. */
export function AddFriend({ onEscape }: { onEscape: () => void }) {
  const commands = useCommands();
  const [text, setText] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const parsed = parseNameTag(text);

  useEffect(() => input.current?.focus(), []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (parsed === null || busy.current) return;
    busy.current = true;
    setRunning(true);
    setError(null);
    setDone(null);
    try {
      const added = await commands.addFriend(parsed.name, parsed.tag);
      const who = `${added.person.gamename}#${added.person.gametag}`;
      setDone(added.accepted ? `You and ${who} are now friends.` : `Asked ${who}.`);
      setText("");
      input.current?.focus();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      busy.current = false;
      setRunning(false);
    }
  };

  return (
    <form
      className="add-friend"
      onSubmit={submit}
      onKeyDown={(e) => {
        if (e.key === "Escape") onEscape();
      }}
    >
      <div className="add-friend-row">
        <input
          ref={input}
          value={text}
          placeholder="Kestrel#A1B2"
          spellCheck={false}
          autoComplete="off"
          aria-label="Name and tag"
          aria-invalid={error !== null}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
            setDone(null);
          }}
        />
        <button
          type="submit"
          className="tiny-button accept"
          disabled={parsed === null || running}
          title={parsed === null ? "A name and a tag, like Kestrel#A1B2" : undefined}
        >
          {running ? <span className="spinner tiny" aria-hidden="true" /> : "Add"}
        </button>
      </div>
      {error !== null ? (
        <p className="add-friend-note bad" role="alert">
          {error}
        </p>
      ) : done !== null ? (
        <p className="add-friend-note good" role="status">
          {done}
        </p>
      ) : (
        <p className="add-friend-note">
          Their name and the four characters after the <b>#</b>.
        </p>
      )}
    </form>
  );
}
