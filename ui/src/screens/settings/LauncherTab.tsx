import type { LauncherInfo, UpdateInfo, UpdateProgress } from "../../bridge/types";
import { formatBytes, percentOf } from "../../format/bytes";
import { clockTime } from "../../format/time";
import type { Call } from "../../state/useCommands";

export interface LauncherTabProps {
  launcher: LauncherInfo;
  update: UpdateInfo | null;
  updateProgress: UpdateProgress | null;
  updateReady: boolean;
  updateCheckedAt: number | null;
  checkingUpdate: boolean;
  onCheckUpdate: () => void;
  onInstallUpdate: () => void;
  call: Call;
}

function Notes({ update }: { update: UpdateInfo }) {
  return update.notes ? <pre className="update-notes">{update.notes}</pre> : null;
}

function UpdateBlock(p: LauncherTabProps) {
  const progress = p.updateProgress;
  if (progress && progress.phase !== "ready") {
    const done = progress.phase === "downloading" ? progress.done_bytes : 0;
    const total = progress.phase === "downloading" ? (progress.total_bytes ?? 0) : 0;
    return (
      <div className="update-progress">
        <div className="progress-track">
          <div className="progress-fill" style={{ width: `${percentOf(done, total)}%` }} />
        </div>
        <span>
          {progress.phase === "installing"
            ? "Installing…"
            : `Downloading ${formatBytes(done)}${total ? ` of ${formatBytes(total)}` : ""}`}
        </span>
      </div>
    );
  }
  if (p.update && p.updateReady) {
    return (
      <div className="update-offer">
        <p>
          Version {p.update.version} is downloaded. Games you have started keep running while the launcher replaces itself
          — the new one takes over the same connection.
        </p>
        <Notes update={p.update} />
        <button type="button" className="primary" onClick={p.onInstallUpdate}>
          Update and restart
        </button>
      </div>
    );
  }
  if (p.update) {
    return (
      <div className="update-offer">
        <p>Version {p.update.version} is on its way. It installs when you say so, not before.</p>
        <Notes update={p.update} />
      </div>
    );
  }
  return (
    <div className="update-check">
      <button type="button" className="ghost" disabled={p.checkingUpdate} onClick={p.onCheckUpdate}>
        {p.checkingUpdate ? "Checking…" : "Check for updates"}
      </button>
      {!p.checkingUpdate && p.updateCheckedAt !== null && (
        <span className="field-hint">Up to date, as of {clockTime(p.updateCheckedAt)}.</span>
      )}
    </div>
  );
}

export function LauncherTab(p: LauncherTabProps) {
  const { launcher } = p;
  return (
    <>
      <h3 className="modal-title">This launcher</h3>
      <div className="about">
        <dl className="about-list">
          <dt>Version</dt>
          <dd>{launcher.version}</dd>
          <dt>Signs in against</dt>
          <dd>{launcher.session_url}</dd>
          <dt>Local API</dt>
          <dd>
            127.0.0.1:{launcher.local_port} · {launcher.linked} game{launcher.linked === 1 ? "" : "s"} connected
          </dd>
        </dl>
      </div>
      <UpdateBlock {...p} />
      <hr />
      <div className="quit-row">
        <div>
          <b>Quit Vexo Games</b>
          <p className="field-hint">
            Closing the window leaves the launcher in the tray, because a game it started is holding a line to it. This
            stops it for real — and any game running under it will close shortly after.
          </p>
        </div>
        <button type="button" className="ghost danger" onClick={() => p.call((c) => c.quit())}>
          Quit
        </button>
      </div>
    </>
  );
}
