import { useEffect, useState } from "react";
import type { AccountState, UpdateInfo } from "../bridge/types";
import {
  dragRegion,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  toggleMaximizeWindow,
} from "../bridge/window";
import { initialOf } from "../format/initialOf";
import { reportFailure } from "../state/errorMessage";
import { useCommands } from "../state/useCommands";
import { BrandMark } from "./BrandMark";
import { useFailedImage } from "./useFailedImage";

export interface TitleBarProps {
  account: AccountState;
  update: UpdateInfo | null;
  settingsOpen: boolean;
  showAccount: boolean;
  noticeCount: number;
  onShowNotices: () => void;
  onToggleSettings: () => void;
  onSignOut: () => void;
  onError: (text: string) => void;
}

/** The title bar drawn before any account state is known: a drag region and nothing else. */
export function BareTitleBar() {
  return <header className="titlebar" {...dragRegion} />;
}

function useMaximised(): boolean {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    let live = true;
    let unsubscribe: (() => void) | null = null;
    const ask = () => {
      isWindowMaximized().then(
        (on) => {
          if (live) setMaximised(on);
        },
        // The window's questions and operations fail silently: the button keeps its last form.
        () => {},
      );
    };
    ask();
    onWindowResized(ask).then(
      (off) => {
        if (live) unsubscribe = off;
        else off();
      },
      // Without the resize notices the flag follows only the first answer; nothing to tell the player.
      () => {},
    );
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, []);
  return maximised;
}

function AccountChip({ account }: { account: AccountState }) {
  const player = account.player!;
  const { failed, onError } = useFailedImage(player.avatar_url);
  return (
    <span className="chip account-chip" title={player.game_id}>
      {player.avatar_url !== "" && !failed ? (
        <img className="avatar" src={player.avatar_url} alt="" onError={onError} />
      ) : (
        <span className="avatar avatar-blank" aria-hidden="true">
          {initialOf(player.gamename)}
        </span>
      )}
      <span className="chip-name">{player.gamename}</span>
      <span className="tag">#{player.gametag}</span>
    </span>
  );
}

// Minimise and maximise fail silently: the window stays as it is, and there is nothing to fix.
const ignore = () => {};

export function TitleBar(props: TitleBarProps) {
  const { account, update, settingsOpen, showAccount, noticeCount } = props;
  const maximised = useMaximised();
  const commands = useCommands();
  const hide = () => {
    commands.hideWindow().catch(reportFailure(props.onError));
  };

  return (
    <header className="titlebar" {...dragRegion}>
      <div className="titlebar-left" {...dragRegion}>
        <BrandMark className="brandmark" id="bar" />
        <span className="brandname" {...dragRegion}>
          Vexo Games
        </span>
      </div>
      <div className="titlebar-right">
        {update && !settingsOpen && (
          <button type="button" className="chip accent pulse" onClick={props.onToggleSettings}>
            <span className="chip-dot" aria-hidden="true" />
            Update to {update.version}
          </button>
        )}
        {noticeCount > 0 && (
          <button
            type="button"
            className="chip status-chip"
            title="What the platform has to say"
            onClick={props.onShowNotices}
          >
            <svg className="status-mark" viewBox="0 0 12 12" aria-hidden="true">
              <path d="M6 1l5 9.2H1z" />
              <path d="M6 4.6v2.6M6 8.6v.6" />
            </svg>
            {noticeCount}
          </button>
        )}
        {showAccount && account.player && <AccountChip account={account} />}
        {account.status === "signed_in" && (
          <button type="button" className="chip icon" title="Sign out" aria-label="Sign out" onClick={props.onSignOut}>
            <svg className="gear" viewBox="0 0 16 16" aria-hidden="true">
              <path d="M6 2.5H2.5v11H6" />
              <path d="M8.5 8h6M12 5l3 3-3 3" />
            </svg>
          </button>
        )}
        <button
          type="button"
          className={settingsOpen ? "chip icon on" : "chip icon"}
          disabled={account.status === "restoring"}
          title={settingsOpen ? "Back to the library" : "Settings"}
          aria-label="Settings"
          onClick={props.onToggleSettings}
        >
          <svg className="gear" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M2 4.5h12M2 8h12M2 11.5h12" />
            <circle cx="5.5" cy="4.5" r="1.7" />
            <circle cx="10.5" cy="8" r="1.7" />
            <circle cx="6.5" cy="11.5" r="1.7" />
          </svg>
        </button>
        <div className="window-buttons">
          <button
            type="button"
            className="window-button"
            title="Minimise"
            aria-label="Minimise"
            onClick={() => minimizeWindow().catch(ignore)}
          >
            <svg viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 5h10" />
            </svg>
          </button>
          <button
            type="button"
            className="window-button"
            title={maximised ? "Restore" : "Maximise"}
            aria-label={maximised ? "Restore" : "Maximise"}
            onClick={() => toggleMaximizeWindow().catch(ignore)}
          >
            <svg viewBox="0 0 10 10" aria-hidden="true">
              {maximised ? (
                <>
                  <path d="M2.5 2.5h5v5h-5z" />
                  <path d="M0.5 7.5v-7h7" />
                </>
              ) : (
                <path d="M0.5 0.5h9v9h-9z" />
              )}
            </svg>
          </button>
          <button
            type="button"
            className="window-button close"
            title="Close to tray — the launcher keeps running"
            aria-label="Close to tray"
            onClick={hide}
          >
            <svg viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
            </svg>
          </button>
        </div>
      </div>
    </header>
  );
}
