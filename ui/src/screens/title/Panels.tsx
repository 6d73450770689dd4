import type { TitleView } from "../../bridge/types";
import { formatBytes } from "../../format/bytes";
import type { FeedItem } from "../../state/feed";
import type { Call } from "../../state/useCommands";
import { Dropdown } from "../common/Dropdown";
import { UninstallButton } from "../common/UninstallButton";
import { FeedList } from "../drawer/FeedList";

export interface PanelProps {
  title: TitleView;
  running: boolean;
  playing: number;
  items: readonly FeedItem[];
  call: Call;
}

export function Overview({ title: t, running, playing, items, call }: PanelProps) {
  return (
    <>
      <div className="game-facts">
        <div className="fact">
          <span className="fact-label">Channel</span>
          <span className="fact-value">
            <Dropdown
              label="Channel"
              value={t.channel}
              options={t.channels}
              disabled={t.status === "working" || running}
              onChange={(channel) => call((c) => c.setChannel(t.id, channel))}
            />
          </span>
        </div>
        {t.installed_version ? <Fact label="Installed" value={t.installed_version} /> : null}
        {t.latest_version ? <Fact label="Latest" value={t.latest_version} /> : null}
        {t.installed_size > 0 && <Fact label="Size" value={formatBytes(t.installed_size)} />}
        {playing > 0 && (
          <div className="fact">
            <span className="fact-label">Playing now</span>
            <span className="fact-value">
              <span className="live">
                <span className="live-dot" aria-hidden="true" />
                {playing}
              </span>
            </span>
          </div>
        )}
      </div>
      {items.length > 0 && (
        <section className="game-section">
          <h3>Latest</h3>
          <FeedList items={items.slice(0, 1)} showScope={false} />
        </section>
      )}
    </>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="fact">
      <span className="fact-label">{label}</span>
      <span className="fact-value">{value}</span>
    </div>
  );
}

export function StatusTab({ title, items }: { title: TitleView; items: readonly FeedItem[] }) {
  return (
    <section className="game-section">
      <h3>Status updates</h3>
      <p className="game-note">
        Everything the platform has said about {title.name}, and anything that affects the whole launcher.
      </p>
      <FeedList items={items} showScope={false} />
    </section>
  );
}

export function Details({ title: t, running, call }: PanelProps) {
  const others = t.channels.filter((c) => c !== t.channel);
  const installed = t.installed_version !== null && t.installed_version !== "";
  const busy = t.status === "working" || running;
  return (
    <section className="game-section">
      <dl className="game-details">
        <dt>Game id</dt>
        <dd className="mono">{t.id}</dd>
        {t.publisher !== "" && (
          <>
            <dt>Publisher</dt>
            <dd>{t.publisher}</dd>
          </>
        )}
        <dt>Channel</dt>
        <dd>
          {t.channel}
          {t.channels.length > 1 && <span className="muted"> · also {others.join(", ")}</span>}
        </dd>
        <dt>Updates</dt>
        <dd>
          {t.auto_update
            ? "Installed on their own, unless the game is running"
            : "Waiting for you — the button above says when there is one"}
        </dd>
        <dt>Installed</dt>
        <dd>
          {t.installed_version
            ? `${t.installed_version}${t.installed_size > 0 ? ` · ${formatBytes(t.installed_size)}` : ""}`
            : "Not installed"}
        </dd>
        <dt>Folder</dt>
        <dd className="mono game-path">{t.install_dir}</dd>
      </dl>
      <div className="game-tools">
        <button type="button" className="ghost" disabled={!installed || busy} onClick={() => call((c) => c.verify(t.id))}>
          Verify files
        </button>
        <button type="button" className="ghost" disabled={!installed} onClick={() => call((c) => c.revealInstallDir(t.id))}>
          Open folder
        </button>
        <button type="button" className="ghost" onClick={() => call((c) => c.refreshLibrary())}>
          Check for updates
        </button>
        <UninstallButton id={t.id} disabled={!installed || busy} call={call} />
      </div>
    </section>
  );
}
