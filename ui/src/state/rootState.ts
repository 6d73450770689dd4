import type {
  AccountState,
  EventPayloads,
  FriendsState,
  GameState,
  InstallProgress,
  LauncherInfo,
  Notices,
  PlayerCounts,
  Settings,
  Snapshot,
  TitleView,
  UpdateInfo,
  UpdateProgress,
} from "../bridge/types";
import { HOME, type Route } from "./route";
import { type Toast, withToast, withoutToast } from "./toast";

export interface RootState {
  account: AccountState | null;
  titles: TitleView[];
  progress: Record<string, InstallProgress>;
  games: Record<string, GameState>;
  presence: PlayerCounts;
  friends: FriendsState;
  /** A friends list of the present player has come: before it, an empty list means "not known yet". */
  friendsArrived: boolean;
  settings: Settings | null;
  launcher: LauncherInfo | null;
  update: UpdateInfo | null;
  updateProgress: UpdateProgress | null;
  updateReady: boolean;
  updateCheckedAt: number | null;
  checkingUpdate: boolean;
  restartOpen: boolean;
  settingsOpen: boolean;
  route: Route;
  friendsShown: boolean;
  notices: Notices;
  dismissedNotices: string[];
  drawerOpen: boolean;
  signOutOpen: boolean;
  toasts: Toast[];
  started: boolean;
  // The update flow's memory; nothing draws these.
  firstCheckMade: boolean;
  lastCheckStartedAt: number;
  updateFromSettings: boolean;
}

export const initialState: RootState = {
  account: null,
  titles: [],
  progress: {},
  games: {},
  presence: { playing: {}, online: 0 },
  friends: { connected: false, friends: [], incoming: [], outgoing: [], unread: {}, conversations: [] },
  friendsArrived: false,
  settings: null,
  launcher: null,
  update: null,
  updateProgress: null,
  updateReady: false,
  updateCheckedAt: null,
  checkingUpdate: false,
  restartOpen: false,
  settingsOpen: false,
  route: HOME,
  friendsShown: true,
  notices: { notices: [], statuses: [] },
  dismissedNotices: [],
  drawerOpen: false,
  signOutOpen: false,
  toasts: [],
  started: false,
  firstCheckMade: false,
  lastCheckStartedAt: 0,
  updateFromSettings: false,
};

export type Flag = "restartOpen" | "settingsOpen" | "friendsShown" | "drawerOpen" | "signOutOpen";

/** Events the root listens to at start-up ("chat" belongs to the chat toast and dock). */
export type RootEvent = Exclude<keyof EventPayloads, "chat">;

export type EventAction = {
  [E in RootEvent]: { type: "event"; event: E; payload: EventPayloads[E] };
}[RootEvent];

export type Action =
  | EventAction
  | { type: "snapshot"; snapshot: Snapshot }
  | { type: "snapshotFailed" }
  | { type: "checkStarted"; at: number; automaticFirst?: boolean }
  | { type: "checkAnswered"; at: number; update: UpdateInfo | null; fromSettings: boolean }
  | { type: "checkingUpdate"; on: boolean }
  | { type: "downloadFinished" }
  | { type: "updateFromSettingsHandled" }
  | { type: "toastPushed"; toast: Toast }
  | { type: "toastDismissed"; id: number }
  | { type: "noticesAnswered"; notices: Notices }
  | { type: "noticeDismissed"; id: string }
  | { type: "navigate"; route: Route }
  | { type: "flag"; flag: Flag; on: boolean }
  | { type: "settingsSaved"; settings: Settings };

function gamesByTitle(list: readonly GameState[]): Record<string, GameState> {
  const map: Record<string, GameState> = {};
  for (const game of list) map[game.title] = game;
  return map;
}

/** Whether the snapshot's friends state is one the core got from the service, not its empty start. */
function hasArrived(f: FriendsState): boolean {
  return f.connected || f.friends.length > 0 || f.incoming.length > 0 || f.outgoing.length > 0;
}

/** A title route whose title left a non-empty list goes back home; an empty list changes nothing. */
function checkRoute(state: RootState): RootState {
  const route = state.route;
  if (route.kind !== "title" || state.titles.length === 0) return state;
  return state.titles.some((t) => t.id === route.id) ? state : { ...state, route: HOME };
}

function applyEvent(state: RootState, action: EventAction): RootState {
  switch (action.event) {
    case "account": {
      // Another player's friends are not this one's: they arrive with the next "friends".
      const samePlayer = (state.account?.player?.id ?? null) === (action.payload.player?.id ?? null);
      return { ...state, account: action.payload, friendsArrived: state.friendsArrived && samePlayer };
    }
    case "library":
      return checkRoute({ ...state, titles: action.payload });
    case "progress":
      return { ...state, progress: { ...state.progress, [action.payload.title]: action.payload } };
    case "game": {
      const payload = action.payload;
      if ("title" in payload) {
        if (payload.title === "") return state;
        return { ...state, games: { ...state.games, [payload.title]: payload } };
      }
      // Only the local API's form ({"linked": n}, no title) carries the count of linked games; the
      // runner's form holds the count read at launch (0 at a game's end), which is not the present one.
      if (state.launcher === null) return state;
      return { ...state, launcher: { ...state.launcher, linked: payload.linked } };
    }
    case "update":
      if (action.payload.phase === "ready") return { ...state, updateProgress: null, updateReady: true };
      return { ...state, updateProgress: action.payload };
    case "presence":
      return { ...state, presence: action.payload };
    case "friends":
      return { ...state, friends: action.payload, friendsArrived: true };
  }
}

/** The root state's one transition function: pure, so every rule is tested without the page. */
export function reduce(state: RootState, action: Action): RootState {
  switch (action.type) {
    case "event":
      return applyEvent(state, action);
    case "snapshot": {
      const s = action.snapshot;
      return checkRoute({
        ...state,
        account: s.account,
        titles: s.titles,
        settings: s.settings,
        launcher: s.launcher,
        games: gamesByTitle(s.games),
        presence: s.presence,
        friends: s.friends,
        friendsArrived: state.friendsArrived || hasArrived(s.friends),
        started: true,
      });
    }
    case "snapshotFailed":
      return { ...state, started: true };
    case "checkStarted":
      return {
        ...state,
        lastCheckStartedAt: action.at,
        firstCheckMade: state.firstCheckMade || action.automaticFirst === true,
      };
    case "checkAnswered": {
      const next = { ...state, updateCheckedAt: action.at };
      // The known update is never replaced or cleared while the page lives.
      if (action.update === null || state.update !== null) return next;
      return { ...next, update: action.update, updateFromSettings: action.fromSettings };
    }
    case "checkingUpdate":
      return { ...state, checkingUpdate: action.on };
    case "downloadFinished":
      return { ...state, updateReady: true };
    case "updateFromSettingsHandled":
      return { ...state, updateFromSettings: false };
    case "toastPushed":
      return { ...state, toasts: withToast(state.toasts, action.toast) };
    case "toastDismissed":
      return { ...state, toasts: withoutToast(state.toasts, action.id) };
    case "noticesAnswered":
      return { ...state, notices: action.notices };
    case "noticeDismissed":
      if (state.dismissedNotices.includes(action.id)) return state;
      return { ...state, dismissedNotices: [...state.dismissedNotices, action.id] };
    case "navigate":
      return checkRoute({ ...state, route: action.route });
    case "flag":
      return { ...state, [action.flag]: action.on };
    case "settingsSaved":
      return { ...state, settings: action.settings };
  }
}
