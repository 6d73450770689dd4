// The records the core sends and takes, as JSON. Key names are the core's own. The events' records
// are worked out from their tables in payloads.ts, which the bridge checks every event against.

import type { Infer } from "./check";
import type * as P from "./payloads";

export type AccountStatus = Infer<typeof P.accountStatus>;
export type Player = Infer<typeof P.player>;
export type PendingSignIn = Infer<typeof P.pendingSignIn>;
export type AccountState = Infer<typeof P.accountState>;
export type TitleStatus = Infer<typeof P.titleStatus>;
export type TitleView = Infer<typeof P.titleView>;
export type InstallProgress = Infer<typeof P.installProgress>;
export type GameState = Infer<typeof P.gameState>;
/** The local API's form of the "game" event: no title, only the count of linked games. */
export type GameLinkCount = Infer<typeof P.gameLinkCount>;
export type PlayerCounts = Infer<typeof P.playerCounts>;
export type Person = Infer<typeof P.person>;
export type Party = Infer<typeof P.party>;
export type ActivityProgress = Infer<typeof P.activityProgress>;
export type Activity = Infer<typeof P.activity>;
export type Friend = Infer<typeof P.friend>;
export type FriendRequest = Infer<typeof P.friendRequest>;
export type ChatMessage = Infer<typeof P.chatMessage>;
export type FriendsState = Infer<typeof P.friendsState>;
export type UpdateProgress = Infer<typeof P.updateProgress>;

export interface Added {
  accepted: boolean;
  person: Person;
}

export interface Settings {
  install_root: string;
  auto_update: boolean;
  close_to_tray: boolean;
  hide_on_play: boolean;
  start_with_system: boolean;
  share_presence: boolean;
}

export interface LauncherInfo {
  version: string;
  session_url: string;
  local_port: number;
  linked: number;
}

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string | null;
  date: string | null;
}

export interface Notice {
  id: string;
  title: string;
  body: string;
  title_id: string;
  level: string;
  from: string | null;
  until: string | null;
  created_at: string | null;
}

export interface ServiceStatus {
  title_id: string;
  state: string;
  message: string;
  updated_at: string | null;
}

export interface Notices {
  notices: Notice[];
  statuses: ServiceStatus[];
}

export interface Snapshot {
  account: AccountState;
  titles: TitleView[];
  games: GameState[];
  presence: PlayerCounts;
  friends: FriendsState;
  settings: Settings;
  launcher: LauncherInfo;
}

/** The core's events and what each carries. */
export type { EventName, EventPayloads } from "./payloads";
