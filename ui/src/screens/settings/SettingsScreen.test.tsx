import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { sampleSettings, sampleTitle } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { TitleView } from "../../bridge/types";
import { SettingsScreen, type SettingsScreenProps } from "./SettingsScreen";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  const ok = () => null;
  shell = installFakeShell(
    new FakeShell({ save_settings: ok, set_channel: ok, set_auto_update: ok, reveal_install_dir: ok, verify_title: ok, uninstall_title: ok, quit: ok }),
  );
});

const launcher = { version: "26.815.83", session_url: "https://api.vexo.example", local_port: 41000, linked: 1 };
const game = sampleTitle("ember", {
  name: "Ember",
  status: "ready",
  installed_version: "2.0.0",
  installed_size: 3 * 1024 ** 3,
  channels: ["stable", "beta"],
});

function settings(over: Partial<SettingsScreenProps> = {}) {
  const props: SettingsScreenProps = {
    settings: sampleSettings(),
    launcher,
    titles: [game, sampleTitle("other")],
    games: {},
    update: null,
    updateProgress: null,
    updateReady: false,
    updateCheckedAt: null,
    checkingUpdate: false,
    onCheckUpdate: vi.fn(),
    onInstallUpdate: vi.fn(),
    onClose: vi.fn(),
    onError: vi.fn(),
    onSaved: vi.fn(),
    ...over,
  };
  const view = render(<SettingsScreen {...props} />);
  return { props, view, again: (next: Partial<SettingsScreenProps>) => view.rerender(<SettingsScreen {...props} {...next} />) };
}
const nav = () => [...document.querySelectorAll(".modal-nav-item")].map((b) => b.textContent);

describe("the frame", () => {
  it("is a dialog with General, Launcher and a tab per installed game", async () => {
    settings();
    expect(screen.getByRole("dialog", { name: "Settings" }).getAttribute("aria-modal")).toBe("true");
    expect(nav()).toEqual(["General", "Launcher", "EEmber"]);
    expect(screen.getByText("Games").className).toBe("modal-nav-label");
    expect(screen.getByRole("button", { name: "General" }).getAttribute("aria-current")).toBe("page");
  });

  it("closes on Escape from any tab, on the close button and on the backdrop, not inside", async () => {
    const { props } = settings();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Launcher" }));
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Close settings" }));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });
});

describe("the General tab", () => {
  it("edits a working copy, saves it whole, shows Saved until the next edit", async () => {
    const { props } = settings();
    const user = userEvent.setup();
    const folder = screen.getByRole("textbox", { name: "Install folder" });
    await user.clear(folder);
    await user.type(folder, "   ");
    await user.click(screen.getByRole("checkbox", { name: /Start with this computer/ }));
    await user.click(screen.getByText("Count me in the player numbers"));
    expect(shell.calls).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Save" }));
    const sent = { ...sampleSettings(), install_root: "   ", start_with_system: true, share_presence: false };
    expect(shell.callsOf("save_settings")[0]!.args).toEqual({ settings: sent });
    expect(screen.getByText("Saved").className).toBe("settings-saved");
    expect(props.onSaved).toHaveBeenCalledWith(sent);
    await user.click(screen.getByRole("checkbox", { name: /Hide the launcher when a game starts/ }));
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("lists the five rows in order with their hints", () => {
    settings();
    const rows = [...document.querySelectorAll(".check")].map((r) => r.firstElementChild!.nextElementSibling!.firstChild!.textContent);
    expect(rows).toEqual([
      "Start with this computer",
      "Closing the window keeps the launcher running",
      "Hide the launcher when a game starts",
      "Look for launcher updates on its own",
      "Count me in the player numbers",
    ]);
    expect(document.querySelectorAll(".check-hint")).toHaveLength(5);
  });

  it("a failed save is a toast and no Saved", async () => {
    shell.on("save_settings", () => Promise.reject("could not change whether the launcher starts with the machine: denied"));
    const { props } = settings();
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(async () => {});
    expect(props.onError).toHaveBeenCalledWith("could not change whether the launcher starts with the machine: denied");
    expect(screen.queryByText("Saved")).toBeNull();
    expect(props.onSaved).not.toHaveBeenCalled();
  });
});

describe("a game's tab", () => {
  async function openGame(over: Partial<TitleView> = {}, running = false) {
    const t = { ...game, ...over };
    const r = settings({ titles: [t], games: running ? { ember: { title: "ember", running: true, pid: 1, linked: 0 } } : {} });
    await userEvent.click(screen.getByRole("button", { name: /Ember/ }));
    return r;
  }
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

  it("shows the channel, the switch, the facts and acts at once", async () => {
    await openGame();
    expect(screen.getByRole("heading", { name: "Ember", level: 3 })).toBeTruthy();
    const about = [...document.querySelectorAll(".about-list dt, .about-list dd")].map((e) => e.textContent);
    expect(about).toEqual(["Installed", "2.0.0", "Available", "1.0.0", "Size", "3.0 GiB", "Folder", "/games/ember"]);
    expect(document.querySelector(".about-list dd.path")!.textContent).toBe("/games/ember");
    const user = userEvent.setup();
    await user.click(screen.getByRole("combobox", { name: "Channel" }));
    await user.click(screen.getByRole("option", { name: /beta/ }));
    await user.click(screen.getByRole("checkbox", { name: /Keep this game up to date on its own/ }));
    await user.click(button("Open folder"));
    await user.click(button("Verify files"));
    await user.click(button("Uninstall"));
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["set_channel", { id: "ember", channel: "beta" }],
      ["set_auto_update", { id: "ember", on: false }],
      ["reveal_install_dir", { id: "ember" }],
      ["verify_title", { id: "ember" }],
      ["uninstall_title", { id: "ember" }],
    ]);
    // The box follows the title as published, not the click.
    expect((screen.getByRole("checkbox", { name: /Keep this game/ }) as HTMLInputElement).checked).toBe(true);
    expect(button("Verify files").title).toBe("Check every file against the manifest and re-download what does not match");
  });

  it("with one channel: plain text and the one-channel hint; no release and no size", async () => {
    await openGame({ channels: ["stable"], latest_version: null, installed_size: 0 });
    expect(document.querySelector(".select-static")!.textContent).toBe("stable");
    expect(screen.getByText("Which line of releases this game follows. There is only one.")).toBeTruthy();
    expect(screen.getByText("Nothing on stable yet")).toBeTruthy();
    expect(screen.queryByText("Size")).toBeNull();
  });

  it("while the game runs: verify, uninstall and channel off, the hint shown", async () => {
    await openGame({}, true);
    expect(button("Verify files").disabled && button("Uninstall").disabled).toBe(true);
    expect((screen.getByRole("combobox", { name: "Channel" }) as HTMLButtonElement).disabled).toBe(true);
    expect(button("Open folder").disabled).toBe(false);
    expect((screen.getByRole("checkbox", { name: /Keep this game/ }) as HTMLInputElement).disabled).toBe(false);
    expect(screen.getByText("This game is running. Verifying, uninstalling and changing channel are off until it closes.")).toBeTruthy();
  });

  it("a working title never installed: all three off, Not installed", async () => {
    await openGame({ status: "working", installed_version: null });
    expect([button("Open folder"), button("Verify files"), button("Uninstall")].every((b) => b.disabled)).toBe(true);
    expect(screen.getByText("Not installed")).toBeTruthy();
  });

  it("goes back to General when the title is no longer installed", async () => {
    const { again } = await openGame();
    again({ titles: [{ ...game, installed_version: null, status: "not_installed" }] });
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "General" })).toBeTruthy();
    expect(nav()).toEqual(["General", "Launcher"]);
  });
});

describe("the Launcher tab", () => {
  it("shows the facts and the connected count", async () => {
    const { again } = settings();
    await userEvent.click(screen.getByRole("button", { name: "Launcher" }));
    expect(screen.getByText("127.0.0.1:41000 · 1 game connected")).toBeTruthy();
    again({ launcher: { ...launcher, linked: 0 } });
    expect(screen.getByText("127.0.0.1:41000 · 0 games connected")).toBeTruthy();
    again({ launcher: { ...launcher, linked: 2 } });
    expect(screen.getByText("127.0.0.1:41000 · 2 games connected")).toBeTruthy();
    expect(screen.getByText("https://api.vexo.example")).toBeTruthy();
  });

  it("moves from the check to the offer, the download, the downloaded offer and installing", async () => {
    const { props, again } = settings();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Launcher" }));
    await user.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(props.onCheckUpdate).toHaveBeenCalled();
    again({ checkingUpdate: true });
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    again({ checkingUpdate: false, updateCheckedAt: Date.now() });
    expect(document.querySelector(".update-check .field-hint")!.textContent).toMatch(/^Up to date, as of .+\.$/);
    const update = { version: "27.1.0", current_version: "26.815.83", notes: "Faster <b>downloads</b>.", date: null };
    again({ update });
    expect(screen.getByText("Version 27.1.0 is on its way. It installs when you say so, not before.")).toBeTruthy();
    expect(document.querySelector("pre.update-notes")!.textContent).toBe("Faster <b>downloads</b>.");
    again({ update, updateProgress: { phase: "downloading", done_bytes: 1024, total_bytes: 4096 } });
    expect(screen.getByText("Downloading 1.0 KiB of 4.0 KiB")).toBeTruthy();
    expect((document.querySelector(".update-progress .progress-fill") as HTMLElement).style.width).toBe("25%");
    again({ update, updateProgress: { phase: "downloading", done_bytes: 1024, total_bytes: null } });
    expect(screen.getByText("Downloading 1.0 KiB")).toBeTruthy();
    again({ update, updateReady: true });
    await user.click(screen.getByRole("button", { name: "Update and restart" }));
    expect(props.onInstallUpdate).toHaveBeenCalled();
    again({ update, updateReady: true, updateProgress: { phase: "installing" } });
    expect(screen.getByText("Installing…")).toBeTruthy();
  });

  it("Quit calls quit at once", async () => {
    settings();
    await userEvent.click(screen.getByRole("button", { name: "Launcher" }));
    expect(within(document.querySelector(".quit-row") as HTMLElement).getByText("Quit Vexo Games").tagName).toBe("B");
    await userEvent.click(screen.getByRole("button", { name: "Quit" }));
    expect(shell.callsOf("quit")).toHaveLength(1);
  });
});
