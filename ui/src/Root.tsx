import { useCallback } from "react";
import { BareTitleBar, TitleBar } from "./chrome/TitleBar";
import { ConfirmDialog } from "./chrome/ConfirmDialog";
import { Toasts } from "./chrome/Toasts";
import { WaitingScreen } from "./chrome/WaitingScreen";
import type { RootController } from "./state/controller";
import { isFramed, isGameRunning, isSignedIn, isWaiting, launcherFeedItems, playerIdOf, theFeed, unreadTotal } from "./state/derived";
import { CommandsContext } from "./state/useCommands";
import { useRootState } from "./state/useRoot";
import { useChatToast } from "./screens/chat/chatToast";
import { StatusDrawer } from "./screens/drawer/StatusDrawer";
import { FriendsPanel } from "./screens/friends/FriendsPanel";
import { FriendsReopen } from "./screens/friends/Reopen";
import { Rail } from "./screens/library/Rail";
import { Stage } from "./screens/library/Stage";
import { SettingsScreen } from "./screens/settings/SettingsScreen";
import { SignIn } from "./screens/signin/SignIn";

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

/** The page's one root view; every screen under it gets its commands from the controller's. */
export function Root({ controller }: { controller: RootController }) {
  return (
    <CommandsContext.Provider value={controller.commands}>
      <RootView controller={controller} />
    </CommandsContext.Provider>
  );
}

function RootView({ controller }: { controller: RootController }) {
  const closeDrawer = useCallback(() => controller.setFlag("drawerOpen", false), [controller]);
  const closeSettings = useCallback(() => controller.setFlag("settingsOpen", false), [controller]);
  const collapseFriends = useCallback(() => controller.setFlag("friendsShown", false), [controller]);
  const showFriends = useCallback(() => controller.setFlag("friendsShown", true), [controller]);
  const state = useRootState(controller);
  useChatToast(controller, playerIdOf(state));
  // An error raised in a dialog shows over it; without a dialog the stack keeps its own layer.
  const dialogOpen =
    state.signOutOpen ||
    (state.settingsOpen && state.settings !== null && state.launcher !== null) ||
    (state.restartOpen && state.update !== null);
  const toasts = (
    <Toasts
      toasts={state.toasts}
      onDismiss={controller.dismissToast}
      onError={controller.showError}
      above={dialogOpen}
      onHold={controller.holdToasts}
    />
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
  const signedIn = isSignedIn(state);
  const feed = launcherFeedItems(state);
  let content = null;
  if (waiting) content = <WaitingScreen />;
  else if (signedIn)
    content = (
      <>
        <Stage
          titles={state.titles}
          progress={state.progress}
          games={state.games}
          presence={state.presence}
          notices={theFeed(state)}
          signedIn={signedIn}
          route={state.route}
          onNavigate={controller.navigate}
          onError={controller.showError}
        />
        {state.friendsShown ? (
          <FriendsPanel
            account={state.account}
            friends={state.friends}
            titles={state.titles}
            onChatOpen={controller.chatOpen}
            onCollapse={collapseFriends}
            onError={controller.showError}
            loading={!state.friendsArrived}
          />
        ) : (
          <FriendsReopen unread={unreadTotal(state)} onOpen={showFriends} />
        )}
      </>
    );
  else content = <SignIn account={state.account} />;
  let className = "app";
  if (framed) className += " framed";
  if (!state.friendsShown) className += " no-friends";

  return (
    <div className={className}>
      {framed && <Rail titles={state.titles} games={state.games} route={state.route} onNavigate={controller.navigate} />}
      <div className="shell">
        <TitleBar
          account={state.account}
          update={state.update}
          settingsOpen={state.settingsOpen}
          showAccount={framed && !state.friendsShown}
          noticeCount={feed.length}
          onShowNotices={controller.showNotices}
          onToggleSettings={controller.toggleSettings}
          onSignOut={controller.openSignOut}
          onError={controller.showError}
        />
        <main>{content}</main>
      </div>
      {state.signOutOpen && <SignOutConfirm controller={controller} gameRunning={gameRunning} />}
      {toasts}
      {state.drawerOpen && <StatusDrawer items={feed} onClose={closeDrawer} onDismiss={controller.dismissNotice} />}
      {state.settingsOpen && state.settings && state.launcher && (
        <SettingsScreen
          settings={state.settings}
          launcher={state.launcher}
          titles={state.titles}
          games={state.games}
          update={state.update}
          updateProgress={state.updateProgress}
          updateReady={state.updateReady}
          updateCheckedAt={state.updateCheckedAt}
          checkingUpdate={state.checkingUpdate}
          onCheckUpdate={controller.checkUpdateFromSettings}
          onInstallUpdate={controller.openRestart}
          onClose={closeSettings}
          onError={controller.showError}
          onSaved={controller.settingsSaved}
        />
      )}
      {state.restartOpen && state.update && (
        <RestartConfirm controller={controller} version={state.update.version} gameRunning={gameRunning} />
      )}
    </div>
  );
}
