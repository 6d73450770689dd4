// The records the core sends and takes, as JSON. Key names are the core's own.

export type AccountStatus = "signed_in" | "signing_in" | "restoring" | "signed_out";

export interface Player {
  id: string;
  vexo_uuid: string;
  gamename: string;
  gametag: string;
  game_id: string;
  avatar_url: string;
  roles: string[];
  level: number;
  xp: number;
  xp_into_level: number;
  xp_for_next_level: number;
}

export interface PendingSignIn {
  flow: "device" | "code";
  authorize_url: string | null;
  user_code: string | null;
  verification_uri: string | null;
  verification_uri_complete: string | null;
  qr_svg: string | null;
  expires_at: number;
}

export interface AccountState {
  status: AccountStatus;
  player: Player | null;
  expires_at: number | null;
  pending: PendingSignIn | null;
  error: string | null;
}

export type TitleStatus = "not_installed" | "ready" | "update_available" | "working" | "broken";

export interface TitleView {
  id: string;
  name: string;
  publisher: string;
  blurb: string;
  icon: string | null;
  cover: string | null;
  background: string | null;
  channel: string;
  channels: string[];
  auto_update: boolean;
  status: TitleStatus;
  installed_version: string | null;
  latest_version: string | null;
  install_dir: string;
  installed_size: number;
  download_size: number;
  playable: boolean;
  error: string | null;
  error_detail: string | null;
}

export interface InstallProgress {
  title: string;
  phase: "planning" | "downloading" | "finishing" | "verifying";
  done_bytes: number;
  total_bytes: number;
  files_done: number;
  files_total: number;
  current: string;
  bytes_per_second: number;
  reused_bytes: number;
}

export interface GameState {
  title: string;
  running: boolean;
  pid: number | null;
  linked: number;
}

/** The local API's form of the "game" event: no title, only the count of linked games. */
export interface GameLinkCount {
  linked: number;
}

export interface PlayerCounts {
  playing: Record<string, number>;
  online: number;
}

export interface Person {
  id: string;
  gamename: string;
  gametag: string;
  avatar_url: string;
}

export interface Party {
  id?: string;
  size: number;
  max: number;
  join?: string;
  actions?: string[];
}

export interface ActivityProgress {
  type: string;
  value: string;
}

export interface Activity {
  show?: string;
  state?: string;
  state_key?: string;
  location?: string;
  location_key?: string;
  mode?: string;
  mode_key?: string;
  progress?: ActivityProgress;
  party?: Party;
}

export interface Friend {
  id: string;
  gamename: string;
  gametag: string;
  avatar_url: string;
  game_id: string;
  since: string;
  online: boolean;
  title: string;
  activity?: Activity;
}

export interface FriendRequest {
  id: string;
  person: Person;
  sent: string;
}

export interface ChatMessage {
  id: string;
  from_id: string;
  to_id: string;
  body: string;
  sent_at: string;
}

export interface FriendsState {
  connected: boolean;
  friends: Friend[];
  incoming: FriendRequest[];
  outgoing: FriendRequest[];
  unread: Record<string, number>;
  conversations: ChatMessage[];
}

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

export type UpdateProgress =
  | { phase: "downloading"; done_bytes: number; total_bytes: number | null }
  | { phase: "installing" }
  | { phase: "ready" };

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
export interface EventPayloads {
  account: AccountState;
  library: TitleView[];
  progress: InstallProgress;
  game: GameState | GameLinkCount;
  update: UpdateProgress;
  presence: PlayerCounts;
  friends: FriendsState;
  chat: ChatMessage;
}

export type EventName = keyof EventPayloads;

export const EVENT_NAMES: readonly EventName[] = [
  "account",
  "library",
  "progress",
  "game",
  "update",
  "presence",
  "friends",
  "chat",
];
