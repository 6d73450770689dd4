import type { TitleView } from "../../bridge/types";
import { formatBytes } from "../../format/bytes";
import type { Call } from "../../state/useCommands";
import { Dropdown } from "../common/Dropdown";
import { UninstallButton } from "../common/UninstallButton";
import { CheckRow, Field } from "./parts";

export interface GameTabProps {
  title: TitleView;
  running: boolean;
  call: Call;
}

/** One game's release channel, automatic updates, install facts and actions, each at once. */
export function GameTab({ title: t, running, call }: GameTabProps) {
  const busy = t.status === "working" || running;
  const installed = t.installed_version !== null;
  return (
    <>
      <h3 className="modal-title">{t.name}</h3>
      <Field
        label="Channel"
        hint={
          t.channels.length > 1
            ? "Which line of releases this game follows. Switching downloads whatever that channel points at, which may be older than what is installed."
            : "Which line of releases this game follows. There is only one."
        }
      >
        <Dropdown
          label="Channel"
          value={t.channel}
          options={t.channels}
          disabled={busy}
          onChange={(channel) => call((c) => c.setChannel(t.id, channel))}
        />
      </Field>
      <CheckRow
        text="Keep this game up to date on its own"
        hint="Installs a new release as soon as one appears, unless the game is running. Off means the library shows an Update button and waits for you — which is what you want for a large game on a connection you pay for by the gigabyte."
        checked={t.auto_update}
        onToggle={() => call((c) => c.setAutoUpdate(t.id, !t.auto_update))}
      />
      <dl className="about-list">
        <dt>Installed</dt>
        <dd>{t.installed_version ?? "Not installed"}</dd>
        <dt>Available</dt>
        <dd>{t.latest_version ?? `Nothing on ${t.channel} yet`}</dd>
        {t.installed_size > 0 && (
          <>
            <dt>Size</dt>
            <dd>{formatBytes(t.installed_size)}</dd>
          </>
        )}
        <dt>Folder</dt>
        <dd className="path">{t.install_dir}</dd>
      </dl>
      <div className="settings-actions">
        <button type="button" className="ghost" disabled={!installed} onClick={() => call((c) => c.revealInstallDir(t.id))}>
          Open folder
        </button>
        <button
          type="button"
          className="ghost"
          title="Check every file against the manifest and re-download what does not match"
          disabled={!installed || busy}
          onClick={() => call((c) => c.verify(t.id))}
        >
          Verify files
        </button>
        <UninstallButton id={t.id} disabled={!installed || busy} call={call} />
      </div>
      {running && (
        <p className="field-hint">This game is running. Verifying, uninstalling and changing channel are off until it closes.</p>
      )}
    </>
  );
}
