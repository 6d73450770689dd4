import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { sampleTitle } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { InstallProgress, Notices, TitleView } from "../../bridge/types";
import { TitlePage, type TitlePageProps } from "./TitlePage";

let shell: FakeShell;
const COMMANDS = ["stop_game", "cancel_install", "install_title", "play", "set_channel", "verify_title", "reveal_install_dir", "refresh_library", "uninstall_title"];
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell(Object.fromEntries(COMMANDS.map((c) => [c, () => null]))));
});

const EMPTY: Notices = { notices: [], statuses: [] };
const installed = { installed_version: "1.0.0", installed_size: 5 * 1024 ** 3, playable: true };

function page(title: TitleView, over: Partial<TitlePageProps> = {}) {
  const props: TitlePageProps = {
    title,
    titles: [title],
    notices: EMPTY,
    playing: 0,
    signedIn: true,
    onError: vi.fn(),
    ...over,
  };
  const view = render(<TitlePage {...props} />);
  return { props, view };
}
const mainButton = () => document.querySelector(".game-actions button") as HTMLButtonElement;
const run = { title: "t", running: true, pid: 4, linked: 0 };

describe("the main button", () => {
  it.each<[string, Partial<TitleView>, boolean, string, string, string | null, boolean, string | null]>([
    ["running, whatever the status", { status: "update_available", ...installed }, true, "Running — stop", "primary running", "stop_game", false, null],
    ["a job", { status: "working" }, false, "Stop", "primary", "cancel_install", false, null],
    ["nothing released", { status: "not_installed", latest_version: null, channel: "beta" }, false, "Not released yet", "primary", null, true, "Nothing has been released on beta yet"],
    ["not installed, sized", { status: "not_installed", download_size: 1280 }, false, "Install · 1.3 KiB", "primary", "install_title", false, null],
    ["not installed, no size", { status: "not_installed", download_size: 0 }, false, "Install", "primary", "install_title", false, null],
    ["an update, sized", { status: "update_available", download_size: 1_048_576, ...installed, playable: false }, false, "Update · up to 1.0 MiB", "primary", "install_title", false, null],
    ["an update, no size", { status: "update_available", download_size: 0 }, false, "Update", "primary", "install_title", false, null],
    ["broken", { status: "broken", error: "The files could not be checked." }, false, "Repair", "primary", "install_title", false, null],
    ["ready", { status: "ready", ...installed }, false, "Play", "primary play", "play", false, null],
    ["ready, nothing to run", { status: "ready", ...installed, playable: false }, false, "Play", "primary play", null, true, "This release does not say what to run"],
  ])("%s", async (_, over, isRunning, label, cls, command, disabled, tooltip) => {
    page(sampleTitle("t", over), { game: isRunning ? run : undefined });
    const b = mainButton();
    expect(b.textContent).toBe(label);
    expect(b.className).toBe(cls);
    expect(b.disabled).toBe(disabled);
    expect(b.getAttribute("title")).toBe(tooltip);
    await userEvent.click(b);
    if (command) expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([[command, { id: "t" }]]);
    else expect(shell.calls).toEqual([]);
  });

  it("Play asks to sign in first while signed out", () => {
    page(sampleTitle("t", { status: "ready", ...installed }), { signedIn: false });
    expect(mainButton().disabled).toBe(true);
    expect(mainButton().title).toBe("Sign in first");
  });

  it("offers the old version beside an update only when it can run and does not", async () => {
    const t = sampleTitle("t", { status: "update_available", ...installed, download_size: 0 });
    const { view } = page(t);
    const old = screen.getByRole("button", { name: "Play the old version" });
    expect(old.className).toBe("ghost");
    expect(old.title).toBe("Start the version already on disk");
    await userEvent.click(old);
    expect(shell.callsOf("play")).toHaveLength(1);
    view.rerender(<TitlePage title={t} titles={[t]} notices={EMPTY} playing={0} signedIn onError={() => {}} game={run} />);
    expect(screen.queryByRole("button", { name: "Play the old version" })).toBeNull();
  });

  it("shows a failed command as an error toast and nothing else", async () => {
    shell.on("play", () => Promise.reject("t is already running"));
    const { props } = page(sampleTitle("t", { status: "ready", ...installed }));
    await userEvent.click(mainButton());
    await act(async () => {});
    expect(props.onError).toHaveBeenCalledWith("t is already running");
  });
});

describe("the header", () => {
  it("shows the error and its detail as an alert", () => {
    page(sampleTitle("t", { status: "broken", error: "The install did not finish.", error_detail: "disk full" }));
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("game-error");
    expect([...alert.querySelectorAll("p")].map((p) => p.textContent)).toEqual(["The install did not finish.", "disk full"]);
    expect(alert.querySelector(".game-error-why")).not.toBeNull();
  });

  const progress = (over: Partial<InstallProgress>): InstallProgress => ({
    title: "t",
    phase: "downloading",
    done_bytes: 0,
    total_bytes: 0,
    files_done: 0,
    files_total: 0,
    current: "",
    bytes_per_second: 0,
    reused_bytes: 0,
    ...over,
  });

  it.each<[Partial<InstallProgress>, string, string, string | null]>([
    [{ phase: "planning" }, "Working out what changed", "", "100%"],
    [{ done_bytes: 0, total_bytes: 2048 }, "0 B of 2.0 KiB", " · ", "0%"],
    [{ done_bytes: 1024, total_bytes: 7024, bytes_per_second: 100 }, "1.0 KiB of 6.9 KiB", "100 B/s · 1 min left", "14.578587699316628%"],
    [{ phase: "verifying", files_done: 0, files_total: 12, done_bytes: 50, total_bytes: 200, bytes_per_second: 2048 }, "Checking 1 of 12", "2.0 KiB/s", "25%"],
    [{ phase: "finishing", done_bytes: 10, total_bytes: 10 }, "Finishing up", "", "100%"],
  ])("the progress block for %j", (over, left, right, width) => {
    page(sampleTitle("t", { status: "working" }), { progress: progress(over) });
    const line = document.querySelector(".progress-line")!;
    expect(line.firstElementChild!.textContent).toBe(left);
    expect(line.querySelector(".progress-right")!.textContent).toBe(right);
    const fill = document.querySelector(".progress-fill") as HTMLElement;
    expect(fill.style.width).toBe(width);
    expect(fill.getAttribute("data-indeterminate")).toBe(over.phase === "planning" ? "true" : null);
  });

  it("shows the file and the reused bytes, and no block unless working", () => {
    const p = progress({ current: "data/pak0.bin", reused_bytes: 3 * 1024 * 1024, total_bytes: 10 });
    const { view } = page(sampleTitle("t", { status: "working" }), { progress: p });
    expect(document.querySelector(".progress-file")!.textContent).toBe("data/pak0.bin");
    expect(document.querySelector(".progress-reused")!.textContent).toBe("3.0 MiB taken from files already on disk");
    const ready = sampleTitle("t", { status: "ready", ...installed });
    view.rerender(<TitlePage title={ready} titles={[ready]} notices={EMPTY} playing={0} signedIn onError={() => {}} progress={p} />);
    expect(document.querySelector(".progress")).toBeNull();
  });
});

describe("the tabs and the feed", () => {
  const feed: Notices = {
    notices: [
      { id: "n1", title: "Servers move", body: "Tonight.", title_id: "t", level: "warning", from: null, until: null, created_at: null },
      { id: "n2", title: "Another game", body: "", title_id: "other", level: "alert", from: null, until: null, created_at: null },
    ],
    statuses: [{ title_id: "", state: "down", message: "Sign-in is down.", updated_at: null }],
  };

  it("with items: the hint, the count, Latest, and the Status tab without dismissal", async () => {
    page(sampleTitle("t", { name: "Tee" }), { notices: feed });
    const hint = screen.getByRole("button", { name: "2 status updates" });
    expect(hint.querySelector("svg.game-hint-mark path")!.getAttribute("d")).toBe("M6 1l5 9.2H1z");
    expect(document.querySelector(".game-tab-count")!.textContent).toBe("2");
    const latest = screen.getByRole("heading", { name: "Latest" }).parentElement!;
    expect(latest.querySelectorAll(".feed-item")).toHaveLength(1);
    expect(latest.querySelector(".feed-heading")!.textContent).toBe("Not available right now");
    expect(latest.querySelector(".feed-scope")).toBeNull();
    await userEvent.click(hint);
    expect(screen.getByRole("tab", { name: /Status/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("Everything the platform has said about Tee, and anything that affects the whole launcher.")).toBeTruthy();
    expect(document.querySelectorAll(".game-panel .feed-item")).toHaveLength(2);
    expect(document.querySelector(".feed-close")).toBeNull();
  });

  it("without items: no hint, no count, no Latest, and the empty text", async () => {
    page(sampleTitle("t"));
    expect(document.querySelector(".game-hint, .game-tab-count")).toBeNull();
    expect(screen.queryByRole("heading", { name: "Latest" })).toBeNull();
    await userEvent.click(screen.getByRole("tab", { name: "Status" }));
    expect(screen.getByText("Nothing to report. Everything is up.")).toBeTruthy();
  });

  it("one item gives one status update", () => {
    page(sampleTitle("t"), { notices: { notices: [], statuses: [feed.statuses[0]!] } });
    expect(screen.getByRole("button", { name: "1 status update" })).toBeTruthy();
  });

  it("goes back to Overview for another title", async () => {
    const a = sampleTitle("a");
    const { view } = page(a);
    await userEvent.click(screen.getByRole("tab", { name: "Details" }));
    expect(screen.getByRole("tab", { name: "Details" }).className).toBe("tab on");
    const b = sampleTitle("b");
    view.rerender(<TitlePage title={b} titles={[a, b]} notices={EMPTY} playing={0} signedIn onError={() => {}} />);
    expect(screen.getByRole("tab", { name: "Overview" }).className).toBe("tab on");
  });
});

describe("the overview and details", () => {
  it("shows the facts and changes the channel through the dropdown", async () => {
    const t = sampleTitle("t", { status: "ready", ...installed, latest_version: "1.0.0", channels: ["stable", "beta"] });
    page(t, { playing: 7 });
    const facts = [...document.querySelectorAll(".fact")].map((f) => f.textContent);
    expect(facts).toEqual(["Channelstable", "Installed1.0.0", "Latest1.0.0", "Size5.0 GiB", "Playing now7"]);
    const user = userEvent.setup();
    await user.click(screen.getByRole("combobox", { name: "Channel" }));
    await user.click(screen.getByRole("option", { name: /beta/ }));
    expect(shell.callsOf("set_channel")[0]!.args).toEqual({ id: "t", channel: "beta" });
  });

  it("with one channel shows it as text, and no other channels in the details", async () => {
    page(sampleTitle("t", { channels: ["stable"] }));
    expect(document.querySelector(".select-static")!.textContent).toBe("stable");
    await userEvent.click(screen.getByRole("tab", { name: "Details" }));
    expect(document.querySelector(".muted")).toBeNull();
  });

  it("lists the details and works the tools", async () => {
    const t = sampleTitle("t", { status: "ready", ...installed, channels: ["stable", "beta", "dev"], auto_update: false });
    page(t);
    await userEvent.click(screen.getByRole("tab", { name: "Details" }));
    const dl = document.querySelector("dl.game-details")!;
    expect([...dl.querySelectorAll("dt")].map((e) => e.textContent)).toEqual(["Game id", "Publisher", "Channel", "Updates", "Installed", "Folder"]);
    expect([...dl.querySelectorAll("dd")].map((e) => e.textContent)).toEqual([
      "t",
      "Vexo Games",
      "stable · also beta, dev",
      "Waiting for you — the button above says when there is one",
      "1.0.0 · 5.0 GiB",
      "/games/t",
    ]);
    for (const name of ["Verify files", "Open folder", "Check for updates", "Uninstall"]) {
      await userEvent.click(screen.getByRole("button", { name }));
    }
    expect(shell.calls.map((c) => c.cmd)).toEqual(["verify_title", "reveal_install_dir", "refresh_library", "uninstall_title"]);
  });

  it("while the game runs: channel, Verify and Uninstall off, Open folder and Check on", async () => {
    const t = sampleTitle("t", { status: "ready", ...installed, channels: ["stable", "beta"] });
    page(t, { game: run });
    expect((screen.getByRole("combobox", { name: "Channel" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole("tab", { name: "Details" }));
    const tools = within(document.querySelector(".game-tools") as HTMLElement);
    const off = (name: string) => (tools.getByRole("button", { name }) as HTMLButtonElement).disabled;
    expect([off("Verify files"), off("Uninstall"), off("Open folder"), off("Check for updates")]).toEqual([true, true, false, false]);
  });

  it("without an install: Not installed and every tool but the check off", async () => {
    page(sampleTitle("t", { auto_update: true }));
    await userEvent.click(screen.getByRole("tab", { name: "Details" }));
    expect(screen.getByText("Not installed")).toBeTruthy();
    expect(screen.getByText("Installed on their own, unless the game is running")).toBeTruthy();
    const tools = [...document.querySelectorAll<HTMLButtonElement>(".game-tools button")].map((b) => b.disabled);
    expect(tools).toEqual([true, true, false, true]);
  });
});
