import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell } from "../bridge/fake";
import { sampleSettings } from "../bridge/fakeData";
import { resetBridgeForTests } from "../bridge/shell";
import { commands } from "./commands";

let shell: FakeShell;

beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell());
});

const settings = sampleSettings();

// Every operation of the command layer, the core command it calls and the argument keys it sends.
const TABLE: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["snapshot", () => commands.snapshot(), "snapshot", {}],
  ["loginBrowser", () => commands.loginBrowser(), "login_browser", {}],
  ["loginQr", () => commands.loginQr(), "login_qr", {}],
  ["cancelLogin", () => commands.cancelLogin(), "cancel_login", {}],
  ["logout", () => commands.logout(), "logout", {}],
  ["refreshLibrary", () => commands.refreshLibrary(), "refresh_library", {}],
  ["install", () => commands.install("t1"), "install_title", { id: "t1" }],
  ["cancelInstall", () => commands.cancelInstall("t1"), "cancel_install", { id: "t1" }],
  ["verify", () => commands.verify("t1"), "verify_title", { id: "t1" }],
  ["uninstall", () => commands.uninstall("t1"), "uninstall_title", { id: "t1" }],
  ["setChannel", () => commands.setChannel("t1", "beta"), "set_channel", { id: "t1", channel: "beta" }],
  ["setAutoUpdate", () => commands.setAutoUpdate("t1", false), "set_auto_update", { id: "t1", on: false }],
  ["play", () => commands.play("t1"), "play", { id: "t1" }],
  ["stopGame", () => commands.stopGame("t1"), "stop_game", { id: "t1" }],
  ["saveSettings", () => commands.saveSettings(settings), "save_settings", { settings }],
  ["openExternal", () => commands.openExternal("https://x.example/"), "open_external", { url: "https://x.example/" }],
  ["notices", () => commands.notices(), "notices", {}],
  ["revealInstallDir", () => commands.revealInstallDir("t1"), "reveal_install_dir", { id: "t1" }],
  ["hideWindow", () => commands.hideWindow(), "hide_window", {}],
  ["quit", () => commands.quit(), "quit", {}],
  ["friends", () => commands.friends(), "friends", {}],
  ["addFriend", () => commands.addFriend(" Nightjar", "2041 "), "add_friend", { gamename: " Nightjar", gametag: "2041 " }],
  ["acceptRequest", () => commands.acceptRequest("r1"), "accept_request", { id: "r1" }],
  ["declineRequest", () => commands.declineRequest("r1"), "decline_request", { id: "r1" }],
  ["withdrawRequest", () => commands.withdrawRequest("r1"), "withdraw_request", { id: "r1" }],
  ["joinFriend", () => commands.joinFriend("f1"), "join_friend", { id: "f1" }],
  ["removeFriend", () => commands.removeFriend("f1"), "remove_friend", { id: "f1" }],
  ["conversation", () => commands.conversation("f1"), "conversation", { id: "f1" }],
  ["sendMessage", () => commands.sendMessage("f1", "hi "), "send_message", { id: "f1", body: "hi " }],
  ["setOpenChat", () => commands.setOpenChat("f1"), "set_open_chat", { id: "f1" }],
  ["setOpenChat(null)", () => commands.setOpenChat(null), "set_open_chat", { id: null }],
  ["checkForUpdate", () => commands.checkForUpdate(), "check_for_update", {}],
  ["downloadUpdate", () => commands.downloadUpdate(), "download_update", {}],
  ["installUpdate", () => commands.installUpdate(), "install_update", {}],
];

describe("the command layer", () => {
  it("has one operation for each of the 33 commands", () => {
    expect(Object.keys(commands)).toHaveLength(33);
    expect(new Set(TABLE.map(([, , cmd]) => cmd)).size).toBe(33);
  });

  it.each(TABLE)("%s calls %s with its keys", async (_name, call, cmd, args) => {
    shell.on(cmd, () => "answer");
    await expect(call()).resolves.toBe("answer");
    expect(shell.calls).toEqual([{ cmd, args }]);
  });
});
