import { useEffect, useState } from "react";
import type { GameState, InstallProgress, Notices, TitleView } from "../../bridge/types";
import { plural } from "../../format/counts";
import type { Commands } from "../../state/commands";
import { feedItems } from "../../state/feed";
import { Art, firstPicture } from "../common/art";
import { WarningMark } from "../common/icons";
import { type MainAction, mainButton } from "./mainButton";
import { Details, Overview, StatusTab } from "./Panels";
import { Progress } from "./Progress";
import { useCall } from "../../state/useCommands";

export interface TitlePageProps {
  title: TitleView;
  titles: readonly TitleView[];
  notices: Notices;
  progress?: InstallProgress;
  game?: GameState;
  playing: number;
  signedIn: boolean;
  onError: (text: string) => void;
}

type Tab = "overview" | "status" | "details";
const TABS: ReadonlyArray<[Tab, string]> = [
  ["overview", "Overview"],
  ["status", "Status"],
  ["details", "Details"],
];

const ACTIONS: Record<Exclude<MainAction, null>, (commands: Commands, id: string) => Promise<unknown>> = {
  stop_game: (c, id) => c.stopGame(id),
  cancel_install: (c, id) => c.cancelInstall(id),
  install_title: (c, id) => c.install(id),
  play: (c, id) => c.play(id),
};

/** One title: its art, the button that fits its state, a running job's progress, and three tabs. */
export function TitlePage({ title: t, titles, notices, progress, game, playing, signedIn, onError }: TitlePageProps) {
  const [tab, setTab] = useState<Tab>("overview");
  useEffect(() => setTab("overview"), [t.id]);

  const running = game?.running === true;
  const items = feedItems(notices, titles, t.id);
  const call = useCall(onError);
  const main = mainButton(t, running, signedIn);
  const act = main.action;

  return (
    <article className="game">
      <nav className="tabs game-tabs" role="tablist">
        {TABS.map(([key, label]) => (
          <button
            key={key}
            type="button"
            role="tab"
            className={tab === key ? "tab on" : "tab"}
            aria-selected={tab === key}
            onClick={() => setTab(key)}
          >
            {label}
            {key === "status" && items.length > 0 && <span className="game-tab-count">{items.length}</span>}
          </button>
        ))}
      </nav>
      <Art as="header" className="game-top" address={firstPicture(t.background)} id={t.id}>
        <div className="game-top-scrim">
          <div className="game-head">
            {t.publisher !== "" && <p className="game-publisher">{t.publisher}</p>}
            <h2>{t.name}</h2>
            {t.blurb !== "" && <p className="game-blurb">{t.blurb}</p>}
          </div>
          {progress && t.status === "working" && <Progress progress={progress} />}
          {t.error ? (
            <div className="game-error" role="alert">
              <p>{t.error}</p>
              {t.error_detail ? <p className="game-error-why">{t.error_detail}</p> : null}
            </div>
          ) : null}
          <div className="game-actions">
            <button
              type="button"
              className={main.className}
              disabled={main.disabled}
              title={main.tooltip}
              onClick={act === null ? undefined : () => call((c) => ACTIONS[act](c, t.id))}
            >
              {main.label}
            </button>
            {t.status === "update_available" && t.playable && !running && (
              <button
                type="button"
                className="ghost"
                title="Start the version already on disk"
                onClick={() => call((c) => c.play(t.id))}
              >
                Play the old version
              </button>
            )}
          </div>
          {items.length > 0 && (
            <button type="button" className="game-hint" onClick={() => setTab("status")}>
              <WarningMark className="game-hint-mark" />
              {plural(items.length, "status update", "status updates")}
            </button>
          )}
        </div>
      </Art>
      <div className="game-panel">
        {tab === "overview" && <Overview title={t} running={running} playing={playing} items={items} call={call} />}
        {tab === "status" && <StatusTab title={t} items={items} />}
        {tab === "details" && <Details title={t} running={running} playing={playing} items={items} call={call} />}
      </div>
    </article>
  );
}
