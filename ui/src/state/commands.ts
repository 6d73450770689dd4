import { invoke } from "../bridge/shell";
import type {
  Added,
  ChatMessage,
  FriendsState,
  Notices,
  Settings,
  Snapshot,
  UpdateInfo,
} from "../bridge/types";

// The page's command layer: one operation per core command, by name, with the keys the core reads.
// Each resolves with the command's JSON answer or rejects with its error text (see errorMessage).

export const commands = {
  snapshot: () => invoke<Snapshot>("snapshot"),
  loginBrowser: () => invoke<null>("login_browser"),
  loginQr: () => invoke<null>("login_qr"),
  cancelLogin: () => invoke<null>("cancel_login"),
  logout: () => invoke<null>("logout"),
  refreshLibrary: () => invoke<null>("refresh_library"),
  install: (id: string) => invoke<null>("install_title", { id }),
  cancelInstall: (id: string) => invoke<null>("cancel_install", { id }),
  verify: (id: string) => invoke<null>("verify_title", { id }),
  uninstall: (id: string) => invoke<null>("uninstall_title", { id }),
  setChannel: (id: string, channel: string) => invoke<null>("set_channel", { id, channel }),
  setAutoUpdate: (id: string, on: boolean) => invoke<null>("set_auto_update", { id, on }),
  play: (id: string) => invoke<null>("play", { id }),
  stopGame: (id: string) => invoke<null>("stop_game", { id }),
  saveSettings: (settings: Settings) => invoke<null>("save_settings", { settings }),
  openExternal: (url: string) => invoke<null>("open_external", { url }),
  notices: () => invoke<Notices>("notices"),
  revealInstallDir: (id: string) => invoke<null>("reveal_install_dir", { id }),
  hideWindow: () => invoke<null>("hide_window"),
  quit: () => invoke<null>("quit"),
  friends: () => invoke<FriendsState>("friends"),
  addFriend: (gamename: string, gametag: string) => invoke<Added>("add_friend", { gamename, gametag }),
  acceptRequest: (id: string) => invoke<null>("accept_request", { id }),
  declineRequest: (id: string) => invoke<null>("decline_request", { id }),
  withdrawRequest: (id: string) => invoke<null>("withdraw_request", { id }),
  joinFriend: (id: string) => invoke<null>("join_friend", { id }),
  removeFriend: (id: string) => invoke<null>("remove_friend", { id }),
  conversation: (id: string) => invoke<ChatMessage[]>("conversation", { id }),
  sendMessage: (id: string, body: string) => invoke<ChatMessage>("send_message", { id, body }),
  setOpenChat: (id: string | null) => invoke<null>("set_open_chat", { id }),
  checkForUpdate: () => invoke<UpdateInfo | null>("check_for_update"),
  downloadUpdate: () => invoke<null>("download_update"),
  installUpdate: () => invoke<null>("install_update"),
};

export type Commands = typeof commands;
