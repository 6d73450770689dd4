import { type FeedItem, feedItems, visibleFeed } from "./feed";
import type { RootState } from "./rootState";
import type { Notices } from "../bridge/types";

// Values worked out from the root state on every drawing.

export const isSignedIn = (s: RootState): boolean => s.account?.status === "signed_in";

export const isWaiting = (s: RootState): boolean =>
  !s.started || s.account === null || s.account.status === "restoring";

export const isFramed = (s: RootState): boolean => isSignedIn(s) && !isWaiting(s);

export const theFeed = (s: RootState): Notices => visibleFeed(s.notices, s.dismissedNotices);

export const launcherFeedItems = (s: RootState): FeedItem[] => feedItems(theFeed(s), s.titles);

export const unreadTotal = (s: RootState): number =>
  Object.values(s.friends.unread).reduce((sum, n) => sum + n, 0);

export const isGameRunning = (s: RootState): boolean => Object.values(s.games).some((g) => g.running);

export const playerIdOf = (s: RootState): string | null => s.account?.player?.id ?? null;
