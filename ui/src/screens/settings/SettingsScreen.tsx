import { useEffect, useState } from "react";
import { Backdrop } from "../../chrome/Backdrop";
import type { GameState, LauncherInfo, Settings, TitleView, UpdateInfo, UpdateProgress } from "../../bridge/types";
import { initialOf } from "../../format/initialOf";
import { reportFailure } from "../../state/errorMessage";
import { useCall, useCommands } from "../../state/useCommands";
import { Art, firstPicture } from "../common/art";
import { CloseCross } from "../common/icons";
import { GameTab } from "./GameTab";
import { GeneralTab } from "./GeneralTab";
import { LauncherTab } from "./LauncherTab";

export interface SettingsScreenProps {
  settings: Settings;
  launcher: LauncherInfo;
  titles: readonly TitleView[];
  games: Record<string, GameState>;
  update: UpdateInfo | null;
  updateProgress: UpdateProgress | null;
  updateReady: boolean;
  updateCheckedAt: number | null;
  checkingUpdate: boolean;
  onCheckUpdate: () => void;
  onInstallUpdate: () => void;
  onClose: () => void;
  onError: (text: string) => void;
  onSaved: (settings: Settings) => void;
}

type Tab = "general" | "launcher" | `game:${string}`;

/** The settings dialog: launcher-wide settings, the launcher itself, and each installed game. */
export function SettingsScreen(props: SettingsScreenProps) {
  const { titles, games, onClose, onError } = props;
  const [draft, setDraft] = useState<Settings>(() => ({ ...props.settings }));
  const [saved, setSaved] = useState(false);
  const [tab, setTab] = useState<Tab>("general");

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);

  const commands = useCommands();
  const call = useCall(onError);
  const gameTitles = titles.filter((t) => t.installed_version !== null || t.status === "working");
  const openGame = tab.startsWith("game:") ? gameTitles.find((t) => `game:${t.id}` === tab) : undefined;
  const gone = tab.startsWith("game:") && !openGame;
  const shown: Tab = gone ? "general" : tab;
  useEffect(() => {
    if (gone) setTab("general");
  }, [gone]);

  const save = () => {
    const sent = { ...draft };
    commands.saveSettings(sent).then(
      () => {
        setSaved(true);
        props.onSaved(sent);
      },
      reportFailure(onError),
    );
  };

  const navItem = (key: Tab, label: string, art?: TitleView) => (
    <button
      key={key}
      type="button"
      className={shown === key ? "modal-nav-item selected" : "modal-nav-item"}
      aria-current={shown === key ? "page" : undefined}
      onClick={() => setTab(key)}
    >
      {art && (
        <Art
          className="modal-nav-art"
          hidden
          address={firstPicture(art.icon, art.cover)}
          id={art.id}
          initial={initialOf(art.name)}
        />
      )}
      <span className="modal-nav-text">{label}</span>
    </button>
  );

  return (
    <Backdrop className="modal-backdrop" onDismiss={onClose}>
      <div className="modal" role="dialog" aria-modal="true" aria-label="Settings">
        <nav className="modal-nav">
          <h2>Settings</h2>
          {navItem("general", "General")}
          {navItem("launcher", "Launcher")}
          {gameTitles.length > 0 && <p className="modal-nav-label">Games</p>}
          {gameTitles.map((t) => navItem(`game:${t.id}`, t.name, t))}
        </nav>
        <div className="modal-body">
          <button type="button" className="modal-close" title="Close" aria-label="Close settings" onClick={onClose}>
            <CloseCross />
          </button>
          {shown === "general" && (
            <GeneralTab
              draft={draft}
              saved={saved}
              onEdit={(next) => {
                setDraft(next);
                setSaved(false);
              }}
              onSave={save}
            />
          )}
          {shown === "launcher" && (
            <LauncherTab
              launcher={props.launcher}
              update={props.update}
              updateProgress={props.updateProgress}
              updateReady={props.updateReady}
              updateCheckedAt={props.updateCheckedAt}
              checkingUpdate={props.checkingUpdate}
              onCheckUpdate={props.onCheckUpdate}
              onInstallUpdate={props.onInstallUpdate}
              call={call}
            />
          )}
          {openGame && <GameTab title={openGame} running={games[openGame.id]?.running === true} call={call} />}
        </div>
      </div>
    </Backdrop>
  );
}
