import { useId } from "react";
import type { Settings } from "../../bridge/types";
import { CheckRow, Field } from "./parts";

type Switch = Exclude<keyof Settings, "install_root">;

const ROWS: ReadonlyArray<[Switch, string, string]> = [
  [
    "start_with_system",
    "Start with this computer",
    "Comes up in the tray when you log in, so a game is one click away rather than two.",
  ],
  [
    "close_to_tray",
    "Closing the window keeps the launcher running",
    "A game started from here holds a line to the launcher and closes a few seconds after it does. Turn this off and the close button really quits.",
  ],
  [
    "hide_on_play",
    "Hide the launcher when a game starts",
    "It keeps running in the tray either way; this only decides whether the window stays in front of you.",
  ],
  [
    "auto_update",
    "Look for launcher updates on its own",
    "On start, and every three quarters of an hour after that — a launcher that lives in the tray for a week would otherwise never hear about a release. Finding one and fetching it is automatic; installing it is not, because that restarts the launcher and it asks first.",
  ],
  [
    "share_presence",
    "Count me in the player numbers",
    "Tells the service which game you are in, and nothing else. The numbers stay visible either way.",
  ],
];

export interface GeneralTabProps {
  draft: Settings;
  saved: boolean;
  onEdit: (draft: Settings) => void;
  onSave: () => void;
}

export function GeneralTab({ draft, saved, onEdit, onSave }: GeneralTabProps) {
  const folder = useId();
  return (
    <>
      <h3 className="modal-title">General</h3>
      <Field
        label="Install folder"
        htmlFor={folder}
        hint="Where games go. Changing this does not move what is already installed — the old folder simply stops being used."
      >
        <input
          id={folder}
          type="text"
          spellCheck={false}
          value={draft.install_root}
          onChange={(e) => onEdit({ ...draft, install_root: e.target.value })}
        />
      </Field>
      {ROWS.map(([key, text, hint]) => (
        <CheckRow key={key} text={text} hint={hint} checked={draft[key]} onToggle={() => onEdit({ ...draft, [key]: !draft[key] })} />
      ))}
      <div className="settings-actions">
        <button type="button" className="primary" onClick={onSave}>
          Save
        </button>
        {saved && <span className="settings-saved">Saved</span>}
      </div>
    </>
  );
}
