import { BareTitleBar, TitleBar } from "./chrome/TitleBar";
import { ConfirmDialog } from "./chrome/ConfirmDialog";
import { Toasts } from "./chrome/Toasts";
import { WaitingScreen } from "./chrome/WaitingScreen";
import type { RootController } from "./state/controller";
import { isFramed, isGameRunning, isWaiting, launcherFeedItems } from "./state/derived";
import { useRootState } from "./state/useRoot";

function SignOutConfirm({ controller, gameRunning }: { controller: RootController; gameRunning: boolean }) {
  return (
    <ConfirmDialog
      title="Sign out?"
      confirmLabel="Sign out"
      cancelLabel="Stay signed in"
      tone="danger"
      onConfirm={controller.confirmSignOut}
      onCancel={controller.cancelSignOut}
    >
      <p>The launcher forgets this account and stops showing your friends. Nothing installed is removed.</p>
      {gameRunning && (
        <p className="confirm-note">A game is running. It keeps the session it was started with until it closes.</p>
      )}
    </ConfirmDialog>
  );
}

function RestartConfirm(props: { controller: RootController; version: string; gameRunning: boolean }) {
  return (
    <ConfirmDialog
      title="Restart to finish updating?"
      confirmLabel="Restart now"
      cancelLabel="Later"
      above
      onConfirm={props.controller.confirmRestart}
      onCancel={props.controller.cancelRestart}
    >
      <p>
        Version {props.version} is downloaded. The launcher closes, replaces itself and opens again — it takes a few
        seconds.
      </p>
      {props.gameRunning && (
        <p className="confirm-note">
          A game is running. It stays running: the new launcher takes over the same connection, and the game reconnects
          to it within a few seconds.
        </p>
      )}
    </ConfirmDialog>
  );
}

export function Root({ controller }: { controller: RootController }) {
  const state = useRootState(controller);
  const toasts = (
    <Toasts toasts={state.toasts} onDismiss={controller.dismissToast} onError={controller.showError} />
  );

  if (state.account === null) {
    // No account state yet: a bare frame over the waiting screen. The toast stack is drawn here too,
    // so that a failed first snapshot is seen rather than lost behind the waiting screen.
    return (
      <div className="app">
        <div className="shell">
          <BareTitleBar />
          <main>
            <WaitingScreen />
          </main>
        </div>
        {toasts}
      </div>
    );
  }

  const waiting = isWaiting(state);
  const framed = isFramed(state);
  const gameRunning = isGameRunning(state);
  let className = "app";
  if (framed) className += " framed";
  if (!state.friendsShown) className += " no-friends";

  return (
    <div className={className}>
      <div className="shell">
        <TitleBar
          account={state.account}
          update={state.update}
          settingsOpen={state.settingsOpen}
          showAccount={framed && !state.friendsShown}
          noticeCount={launcherFeedItems(state).length}
          onShowNotices={controller.showNotices}
          onToggleSettings={controller.toggleSettings}
          onSignOut={controller.openSignOut}
          onError={controller.showError}
        />
        <main>{waiting && <WaitingScreen />}</main>
      </div>
      {state.signOutOpen && <SignOutConfirm controller={controller} gameRunning={gameRunning} />}
      {toasts}
      {state.restartOpen && state.update && (
        <RestartConfirm controller={controller} version={state.update.version} gameRunning={gameRunning} />
      )}
    </div>
  );
}
