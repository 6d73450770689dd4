import { onEvent } from "../bridge/events";
import type { Settings, UpdateInfo } from "../bridge/types";
import { type Commands, commands as bridgeCommands } from "./commands";
import { isSignedIn, playerIdOf } from "./derived";
import { errorMessage, reportFailure } from "./errorMessage";
import { type Action, type Flag, type RootEvent, type RootState, initialState, reduce } from "./rootState";
import type { Route } from "./route";
import { DEFAULT_TOAST_MS, type NewToast, errorToast } from "./toast";

export const UPDATE_TICK_MS = 60_000;
export const UPDATE_CHECK_GAP_MS = 2_700_000;
export const NOTICES_PERIOD_MS = 300_000;

const ROOT_EVENTS: readonly RootEvent[] = ["account", "library", "progress", "game", "update", "presence", "friends"];

/**
 * The root of the page: holds the root state, applies the snapshot, the events and the answers of
 * its own calls through the pure reducer, and runs the side of things a reducer cannot: start-up,
 * the update flow, the notices timer and the toasts' lives. The page draws from `getState()`.
 */
export class RootController {
  private state: RootState = initialState;
  private readonly subscribers = new Set<() => void>();
  private readonly unlisteners: Array<() => void> = [];
  private readonly toastTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private nextToastId = 1;
  // While the pointer rests on the toast stack, toasts whose time runs out wait here to go.
  private toastsHeld = false;
  private readonly expiredWhileHeld = new Set<number>();
  private alive = false;
  private stopped = false;
  private updateTimer: ReturnType<typeof setInterval> | null = null;
  private noticesTimer: ReturnType<typeof setInterval> | null = null;
  private noticesPeriod = 0;
  private noticesPlayer: string | null | undefined = undefined;

  /** The commands of the controller are those of every screen: the root view provides them. */
  constructor(readonly commands: Commands = bridgeCommands) {}

  getState = (): RootState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  /** Registers the listeners and asks for the snapshot in one step, without waiting for either. */
  start(): void {
    if (this.alive || this.stopped) return;
    this.alive = true;
    for (const event of ROOT_EVENTS) {
      const handler = (payload: unknown) => {
        if (this.alive) this.dispatch({ type: "event", event, payload } as Action);
      };
      onEvent(event, handler).then(
        (unlisten) => {
          if (this.alive) this.unlisteners.push(unlisten);
          else unlisten();
        },
        // Registering fails only without a bridge, and then the snapshot request fails too and
        // shows its error: one toast for the one fault.
        () => {},
      );
    }
    this.commands.snapshot().then(
      (snapshot) => {
        if (!this.alive) return;
        this.dispatch({ type: "snapshot", snapshot });
        const settings = this.state.settings;
        if (settings?.auto_update && !this.state.firstCheckMade) this.check({ automaticFirst: true });
      },
      (failure) => {
        if (!this.alive) return;
        this.dispatch({ type: "snapshotFailed" });
        this.showError(errorMessage(failure));
      },
    );
  }

  /** Takes the root down: listeners removed, timers stopped, late answers ignored. */
  stop(): void {
    if (!this.alive) return;
    this.alive = false;
    this.stopped = true;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    for (const timer of this.toastTimers.values()) clearTimeout(timer);
    this.toastTimers.clear();
    if (this.updateTimer !== null) clearInterval(this.updateTimer);
    if (this.noticesTimer !== null) clearInterval(this.noticesTimer);
    this.updateTimer = this.noticesTimer = null;
  }

  dispatch(action: Action): void {
    const before = this.state;
    const after = reduce(before, action);
    if (after === before) return;
    this.state = after;
    if (this.alive) this.afterChange(before, after);
    for (const listener of [...this.subscribers]) listener();
  }

  // Toasts.

  pushToast = (toast: NewToast): number => {
    const id = this.nextToastId++;
    for (const listed of this.state.toasts) {
      if (toast.kind !== undefined && listed.kind === toast.kind) this.forgetToastTimer(listed.id);
    }
    this.dispatch({ type: "toastPushed", toast: { ...toast, id } });
    const life = toast.timeout ?? DEFAULT_TOAST_MS;
    if (life !== 0 && this.alive) {
      this.toastTimers.set(
        id,
        setTimeout(() => {
          this.toastTimers.delete(id);
          if (this.toastsHeld) this.expiredWhileHeld.add(id);
          else this.dispatch({ type: "toastDismissed", id });
        }, life),
      );
    }
    return id;
  };

  dismissToast = (id: number): void => {
    this.forgetToastTimer(id);
    this.dispatch({ type: "toastDismissed", id });
  };

  /** The pointer rests on the toast stack (true) or left it (false): no toast goes by itself meanwhile. */
  holdToasts = (held: boolean): void => {
    this.toastsHeld = held;
    if (held) return;
    const expired = [...this.expiredWhileHeld];
    this.expiredWhileHeld.clear();
    for (const id of expired) this.dispatch({ type: "toastDismissed", id });
  };

  showError = (text: string): void => {
    this.pushToast(errorToast(text));
  };

  private forgetToastTimer(id: number): void {
    const timer = this.toastTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.toastTimers.delete(id);
  }

  // What the screens ask of the root.

  navigate = (route: Route): void => this.dispatch({ type: "navigate", route });
  setFlag = (flag: Flag, on: boolean): void => this.dispatch({ type: "flag", flag, on });
  toggleSettings = (): void => this.setFlag("settingsOpen", !this.state.settingsOpen);
  showNotices = (): void => this.setFlag("drawerOpen", true);
  dismissNotice = (id: string): void => this.dispatch({ type: "noticeDismissed", id });
  settingsSaved = (settings: Settings): void => this.dispatch({ type: "settingsSaved", settings });

  openSignOut = (): void => this.setFlag("signOutOpen", true);
  cancelSignOut = (): void => this.setFlag("signOutOpen", false);
  confirmSignOut = (): void => {
    this.setFlag("signOutOpen", false);
    this.commands.logout().catch(reportFailure(this.showError));
  };

  openRestart = (): void => this.setFlag("restartOpen", true);
  cancelRestart = (): void => this.setFlag("restartOpen", false);
  confirmRestart = (): void => {
    this.setFlag("restartOpen", false);
    this.commands.installUpdate().catch(reportFailure(this.showError));
  };

  chatOpen = (id: string | null): void => {
    this.commands.setOpenChat(id).catch(reportFailure(this.showError));
  };

  /** The Launcher tab's check: reports its failure and opens the restart once its download ends. */
  checkUpdateFromSettings = (): Promise<void> => {
    this.dispatch({ type: "checkingUpdate", on: true });
    return this.check({ fromSettings: true }).finally(() => this.dispatch({ type: "checkingUpdate", on: false }));
  };

  // The update flow.

  private check(how: { automaticFirst?: boolean; fromSettings?: boolean }): Promise<void> {
    this.dispatch({ type: "checkStarted", at: Date.now(), automaticFirst: how.automaticFirst });
    return this.commands.checkForUpdate().then(
      (update) => {
        if (!this.alive) return;
        this.dispatch({ type: "checkAnswered", at: Date.now(), update: update ?? null, fromSettings: !!how.fromSettings });
      },
      // An automatic check fails without a word; the next tick calls again.
      (failure) => {
        if (this.alive && how.fromSettings) this.showError(errorMessage(failure));
      },
    );
  }

  private download(update: UpdateInfo): void {
    const v = update.version;
    this.pushToast({ kind: "update", body: `Version ${v} is available. Downloading…`, timeout: 0 });
    this.commands.downloadUpdate().then(
      () => {
        if (!this.alive) return;
        this.dispatch({ type: "downloadFinished" });
        this.pushToast({
          kind: "update",
          body: `Version ${v} is ready to install.`,
          action: { label: "Restart now", run: () => this.openRestart() },
          timeout: 0,
        });
        if (this.state.updateFromSettings) {
          this.dispatch({ type: "updateFromSettingsHandled" });
          this.openRestart();
        }
      },
      (failure) => {
        if (!this.alive) return;
        this.pushToast({
          kind: "update",
          body: `Version ${v} could not be downloaded: ${errorMessage(failure)}`,
          tone: "bad",
        });
      },
    );
  }

  private updateTick = (): void => {
    if (Date.now() - this.state.lastCheckStartedAt >= UPDATE_CHECK_GAP_MS) this.check({});
  };

  // The notices feed.

  private restartNotices(): void {
    const period = ++this.noticesPeriod;
    if (this.noticesTimer !== null) clearInterval(this.noticesTimer);
    const ask = () => {
      this.commands.notices().then(
        (notices) => {
          if (this.alive && period === this.noticesPeriod) this.dispatch({ type: "noticesAnswered", notices });
        },
        // A failed ask keeps the notices shown; the timer asks again in five minutes.
        () => {},
      );
    };
    ask();
    this.noticesTimer = setInterval(ask, NOTICES_PERIOD_MS);
  }

  // Side effects that follow from a change of the state.

  private afterChange(before: RootState, after: RootState): void {
    // The refresh on signing in fails without a word: the catalog's own state (the empty view, a
    // title's error) is what the player sees of it.
    if (isSignedIn(after) && !isSignedIn(before)) this.commands.refreshLibrary().catch(() => {});

    if (after.started) {
      const player = playerIdOf(after);
      if (!before.started || player !== this.noticesPlayer) {
        this.noticesPlayer = player;
        this.restartNotices();
      }
    }

    const wantTimer = after.settings?.auto_update === true && after.update === null;
    if (wantTimer && this.updateTimer === null) {
      this.updateTimer = setInterval(this.updateTick, UPDATE_TICK_MS);
    } else if (!wantTimer && this.updateTimer !== null) {
      clearInterval(this.updateTimer);
      this.updateTimer = null;
    }

    if (after.update !== null && before.update === null) this.download(after.update);
  }
}
