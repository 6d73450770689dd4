import type { AccountState, FriendsState, Player, Settings, Snapshot, TitleView } from "./types";

// Sample records for tests and screenshots.

export function samplePlayer(over: Partial<Player> = {}): Player {
  return {
    id: "p-1",
    vexo_uuid: "00000000-0000-4000-8000-000000000001",
    gamename: "Nightjar",
    gametag: "2041",
    game_id: "Nightjar#2041",
    avatar_url: "",
    roles: [],
    level: 12,
    xp: 5400,
    xp_into_level: 300,
    xp_for_next_level: 1000,
    ...over,
  };
}

export function signedIn(player: Player = samplePlayer()): AccountState {
  return { status: "signed_in", player, expires_at: 1_900_000_000, pending: null, error: null };
}

export function signedOut(): AccountState {
  return { status: "signed_out", player: null, expires_at: null, pending: null, error: null };
}

export function restoring(): AccountState {
  return { status: "restoring", player: null, expires_at: null, pending: null, error: null };
}

export function sampleTitle(id: string, over: Partial<TitleView> = {}): TitleView {
  return {
    id,
    name: `Title ${id}`,
    publisher: "Vexo Games",
    blurb: "",
    icon: null,
    cover: null,
    background: null,
    channel: "stable",
    channels: ["stable"],
    auto_update: true,
    status: "not_installed",
    installed_version: null,
    latest_version: "1.0.0",
    install_dir: `/games/${id}`,
    installed_size: 0,
    download_size: 1024,
    playable: false,
    error: null,
    error_detail: null,
    ...over,
  };
}

export function emptyFriends(): FriendsState {
  return { connected: false, friends: [], incoming: [], outgoing: [], unread: {}, conversations: [] };
}

export function sampleSettings(over: Partial<Settings> = {}): Settings {
  return {
    install_root: "/games",
    auto_update: false,
    close_to_tray: true,
    hide_on_play: false,
    start_with_system: false,
    share_presence: true,
    ...over,
  };
}

export function sampleSnapshot(over: Partial<Snapshot> = {}): Snapshot {
  return {
    account: signedIn(),
    titles: [sampleTitle("alpha"), sampleTitle("beta")],
    games: [],
    presence: { playing: {}, online: 0 },
    friends: emptyFriends(),
    settings: sampleSettings(),
    launcher: { version: "26.815.83", session_url: "https://api.vexo.example", local_port: 41000, linked: 0 },
    ...over,
  };
}
