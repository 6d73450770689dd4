import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../bridge/fake";
import { emptyFriends, restoring, sampleSettings, sampleSnapshot, samplePlayer, sampleTitle, signedIn, signedOut } from "../bridge/fakeData";
import { resetBridgeForTests } from "../bridge/shell";
import type { Notices, UpdateInfo } from "../bridge/types";
import { NOTICES_PERIOD_MS, RootController, UPDATE_CHECK_GAP_MS, UPDATE_TICK_MS } from "./controller";

const settle = () => vi.advanceTimersByTimeAsync(0);
const update: UpdateInfo = { version: "27.1.0", current_version: "26.815.83", notes: null, date: null };
const feed = (id: string): Notices => ({
  notices: [{ id, title: "t", body: "b", title_id: "", level: "info", from: null, until: null, created_at: null }],
  statuses: [],
});

let shell: FakeShell;
let root: RootController;

function startWith(snapshot = sampleSnapshot()) {
  shell.on("snapshot", () => snapshot);
  root.start();
  return settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
  resetBridgeForTests();
  shell = installFakeShell(
    new FakeShell({
      refresh_library: () => null,
      notices: () => ({ notices: [], statuses: [] }),
      check_for_update: () => null,
      download_update: () => null,
    }),
  );
  root = new RootController();
});

afterEach(() => {
  root.stop();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("listens to seven events and asks for the snapshot in one step", async () => {
    root.start();
    expect(shell.callsOf("snapshot")).toHaveLength(1);
    await settle();
    const progress = {
      title: "a",
      phase: "downloading",
      done_bytes: 1,
      total_bytes: 2,
      files_done: 0,
      files_total: 1,
      current: "a.pak",
      bytes_per_second: 0,
      reused_bytes: 0,
    };
    const game = { title: "a", running: true, pid: 7, linked: 0 };
    const presence = { playing: { a: 3 }, online: 9 };
    const friends = { ...emptyFriends(), connected: true };
    const payloads: Record<string, unknown> = {
      account: signedOut(),
      library: [sampleTitle("a")],
      progress,
      game,
      update: { phase: "installing" },
      presence,
      friends,
    };
    for (const [event, payload] of Object.entries(payloads)) shell.emit(event, payload);
    const s = root.getState();
    expect(s.account).toEqual(signedOut());
    expect(s.titles).toEqual([sampleTitle("a")]);
    expect(s.progress).toEqual({ a: progress });
    expect(s.games).toEqual({ a: game });
    expect(s.updateProgress).toEqual({ phase: "installing" });
    expect(s.presence).toEqual(presence);
    expect(s.friends).toEqual(friends);
  });

  it("does not listen to chat", async () => {
    shell.hold("snapshot");
    root.start();
    await settle();
    const before = root.getState();
    shell.emit("chat", { id: "m", from_id: "f", to_id: "p-1", body: "hi", sent_at: "2026-01-01T00:00:00Z" });
    expect(root.getState()).toBe(before);
  });

  it("an account event before the snapshot's answer is replaced by the answer", async () => {
    const held = shell.hold("snapshot");
    root.start();
    await settle();
    shell.emit("account", signedOut());
    expect(root.getState().account?.status).toBe("signed_out");
    expect(root.getState().started).toBe(false);
    held.resolve(sampleSnapshot({ account: signedIn() }));
    await settle();
    expect(root.getState().account?.status).toBe("signed_in");
    expect(root.getState().started).toBe(true);
  });

  it("a failed snapshot shows its text as an error toast and ends start-up", async () => {
    shell.on("snapshot", () => {
      throw "the application state is not available yet";
    });
    root.start();
    await settle();
    const s = root.getState();
    expect(s.started).toBe(true);
    expect(s.toasts).toEqual([{ id: 1, body: "the application state is not available yet", tone: "bad" }]);
  });

  it("after stop, a late snapshot is ignored and the listeners are gone", async () => {
    const held = shell.hold("snapshot");
    root.start();
    await settle();
    root.stop();
    held.resolve(sampleSnapshot());
    shell.emit("account", signedIn());
    await settle();
    expect(root.getState().account).toBeNull();
    expect(root.getState().started).toBe(false);
  });

  it("calls refresh_library each time the account turns signed in, silently on failure", async () => {
    shell.on("refresh_library", () => {
      throw "offline";
    });
    await startWith(sampleSnapshot({ account: signedIn() }));
    expect(shell.callsOf("refresh_library")).toHaveLength(1);
    shell.emit("account", signedIn());
    shell.emit("account", signedOut());
    shell.emit("account", signedIn());
    await settle();
    expect(shell.callsOf("refresh_library")).toHaveLength(2);
    expect(root.getState().toasts).toEqual([]);
  });

  it("a restoring account makes no refresh", async () => {
    await startWith(sampleSnapshot({ account: restoring() }));
    expect(shell.callsOf("refresh_library")).toHaveLength(0);
  });
});

describe("automatic update checks", () => {
  it("with auto_update false: no check at start and no timer", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: false }) }));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_GAP_MS * 2);
    expect(shell.callsOf("check_for_update")).toHaveLength(0);
  });

  it("checks at start, then only on a tick 45 minutes after the last check began", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
    expect(root.getState().updateCheckedAt).toBe(Date.now());
    // 44 ticks inside 45 minutes make no call; the 45th tick is 45 minutes after the check.
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS * 44);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS);
    expect(shell.callsOf("check_for_update")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS);
    expect(shell.callsOf("check_for_update")).toHaveLength(2);
  });

  it("the first automatic check is made once per page load", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    shell.emit("account", signedOut());
    root.settingsSaved(sampleSettings({ auto_update: false }));
    root.settingsSaved(sampleSettings({ auto_update: true }));
    await settle();
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
  });

  it("ignores failures of automatic checks", async () => {
    shell.on("check_for_update", () => {
      throw "feed unreachable";
    });
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_GAP_MS);
    expect(shell.callsOf("check_for_update")).toHaveLength(2);
    expect(root.getState().toasts).toEqual([]);
    expect(root.getState().updateCheckedAt).toBeNull();
  });

  it("turned on by a save with no check since start, checks at the very first tick", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: false }) }));
    root.settingsSaved(sampleSettings({ auto_update: true }));
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS - 1);
    expect(shell.callsOf("check_for_update")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
  });

  it("turned off by a save, the timer stops", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    root.settingsSaved(sampleSettings({ auto_update: false }));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_GAP_MS * 2);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
  });

  it("a check from the settings screen moves the next automatic check 45 minutes on", async () => {
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS * 30);
    await root.checkUpdateFromSettings();
    expect(shell.callsOf("check_for_update")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS * 44);
    expect(shell.callsOf("check_for_update")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(UPDATE_TICK_MS);
    expect(shell.callsOf("check_for_update")).toHaveLength(3);
  });
});

describe("a found update", () => {
  it("found by the timer: downloads on its own, then waits for Restart now", async () => {
    shell.on("check_for_update", () => update);
    const download = shell.hold("download_update");
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    expect(root.getState().update).toEqual(update);
    expect(shell.callsOf("download_update")).toHaveLength(1);
    expect(root.getState().toasts).toEqual([
      { id: 1, kind: "update", body: "Version 27.1.0 is available. Downloading…", timeout: 0 },
    ]);
    download.resolve(null);
    await settle();
    const s = root.getState();
    expect(s.updateReady).toBe(true);
    expect(s.restartOpen).toBe(false);
    expect(s.toasts).toHaveLength(1);
    expect(s.toasts[0]).toMatchObject({ id: 2, kind: "update", body: "Version 27.1.0 is ready to install.", timeout: 0 });
    // The sticky toast stays; its action opens the restart confirmation.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(root.getState().toasts).toHaveLength(1);
    expect(s.toasts[0]!.action!.label).toBe("Restart now");
    s.toasts[0]!.action!.run();
    expect(root.getState().restartOpen).toBe(true);
  });

  it("once known, the timer stops for good", async () => {
    shell.on("check_for_update", () => update);
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_GAP_MS * 3);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
    expect(shell.callsOf("download_update")).toHaveLength(1);
  });

  it("found by the settings screen: opens the restart confirmation when the download ends", async () => {
    await startWith();
    shell.on("check_for_update", () => update);
    const checking = root.checkUpdateFromSettings();
    expect(root.getState().checkingUpdate).toBe(true);
    await checking;
    await settle();
    const s = root.getState();
    expect(s.checkingUpdate).toBe(false);
    expect(s.updateReady).toBe(true);
    expect(s.restartOpen).toBe(true);
    expect(s.updateFromSettings).toBe(false);
  });

  it("a failed check from the settings screen shows its text", async () => {
    await startWith();
    shell.on("check_for_update", () => {
      throw "the update feed answered 503";
    });
    await root.checkUpdateFromSettings();
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["the update feed answered 503"]);
    expect(root.getState().checkingUpdate).toBe(false);
  });

  it("a failed download replaces the sticky toast for 6 seconds", async () => {
    shell.on("check_for_update", () => update);
    shell.on("download_update", () => {
      throw "connection reset";
    });
    await startWith(sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }));
    expect(root.getState().toasts).toEqual([
      { id: 2, kind: "update", body: "Version 27.1.0 could not be downloaded: connection reset", tone: "bad" },
    ]);
    expect(root.getState().update).toEqual(update);
    await vi.advanceTimersByTimeAsync(5999);
    expect(root.getState().toasts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(root.getState().toasts).toHaveLength(0);
  });

  it("restart: confirm calls install_update and a failure becomes an error toast", async () => {
    shell.on("install_update", () => {
      throw "there is no update to install; check again";
    });
    await startWith();
    root.openRestart();
    root.confirmRestart();
    expect(root.getState().restartOpen).toBe(false);
    await settle();
    expect(shell.callsOf("install_update")).toHaveLength(1);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["there is no update to install; check again"]);
  });
});

describe("the notices feed", () => {
  it("asks at once when started, then every 5 minutes", async () => {
    await startWith();
    expect(shell.callsOf("notices")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(NOTICES_PERIOD_MS - 1);
    expect(shell.callsOf("notices")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf("notices")).toHaveLength(2);
  });

  it("asks nothing before start-up has ended", async () => {
    shell.hold("snapshot");
    root.start();
    await settle();
    shell.emit("account", signedIn());
    await vi.advanceTimersByTimeAsync(NOTICES_PERIOD_MS);
    expect(shell.callsOf("notices")).toHaveLength(0);
  });

  it("a change of player starts a new period", async () => {
    await startWith(sampleSnapshot({ account: signedIn(samplePlayer({ id: "p-1" })) }));
    await vi.advanceTimersByTimeAsync(NOTICES_PERIOD_MS - 1000);
    shell.emit("account", signedIn(samplePlayer({ id: "p-1", gamename: "renamed" })));
    await settle();
    expect(shell.callsOf("notices")).toHaveLength(1);
    shell.emit("account", signedOut());
    await settle();
    expect(shell.callsOf("notices")).toHaveLength(2);
    // The old period's tick no longer comes; the new one's comes 5 minutes after the change.
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.callsOf("notices")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(NOTICES_PERIOD_MS - 1000);
    expect(shell.callsOf("notices")).toHaveLength(3);
  });

  it("an answer replaces the notices; a failure keeps them without a word", async () => {
    shell.on("notices", () => feed("n1"));
    await startWith();
    expect(root.getState().notices).toEqual(feed("n1"));
    shell.on("notices", () => {
      throw "never";
    });
    await vi.advanceTimersByTimeAsync(NOTICES_PERIOD_MS);
    expect(root.getState().notices).toEqual(feed("n1"));
    expect(root.getState().toasts).toEqual([]);
  });

  it("drops an answer that comes after its period was replaced", async () => {
    const first = shell.hold("notices");
    await startWith(sampleSnapshot({ account: signedIn(samplePlayer({ id: "p-1" })) }));
    shell.on("notices", () => feed("new"));
    shell.emit("account", signedIn(samplePlayer({ id: "p-2" })));
    await settle();
    first.resolve(feed("old"));
    await settle();
    expect(root.getState().notices).toEqual(feed("new"));
  });
});

describe("toasts", () => {
  it("live 6 seconds by default; timeout 0 stays until dismissed", async () => {
    await startWith();
    const plain = root.pushToast({ body: "a" });
    const sticky = root.pushToast({ body: "b", timeout: 0 });
    expect([plain, sticky]).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["b"]);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["b"]);
    root.dismissToast(sticky);
    expect(root.getState().toasts).toEqual([]);
  });

  it("a toast of a kind replaces the listed one of that kind and goes to the end; errors stack", async () => {
    await startWith();
    root.pushToast({ kind: "update", body: "first", timeout: 0 });
    root.showError("e1");
    root.showError("e2");
    root.pushToast({ kind: "update", body: "second", timeout: 0 });
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["e1", "e2", "second"]);
  });

  it("a replaced toast's timer does not remove its successor", async () => {
    await startWith();
    root.pushToast({ kind: "chat", body: "one", timeout: 1000 });
    await vi.advanceTimersByTimeAsync(500);
    root.pushToast({ kind: "chat", body: "two", timeout: 1000 });
    await vi.advanceTimersByTimeAsync(600);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["two"]);
    await vi.advanceTimersByTimeAsync(400);
    expect(root.getState().toasts).toEqual([]);
  });

  it("a custom timeout is honoured", async () => {
    await startWith();
    root.pushToast({ body: "short", timeout: 1500 });
    await vi.advanceTimersByTimeAsync(1499);
    expect(root.getState().toasts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(root.getState().toasts).toHaveLength(0);
  });
});

describe("the sign-out confirmation", () => {
  it("confirm closes it and calls logout; a failure becomes an error toast", async () => {
    shell.on("logout", () => {
      throw "the session service is unreachable";
    });
    await startWith();
    root.openSignOut();
    expect(root.getState().signOutOpen).toBe(true);
    root.confirmSignOut();
    expect(root.getState().signOutOpen).toBe(false);
    await settle();
    expect(shell.callsOf("logout")).toHaveLength(1);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["the session service is unreachable"]);
  });

  it("cancel closes it without a call", async () => {
    await startWith();
    root.openSignOut();
    root.cancelSignOut();
    expect(root.getState().signOutOpen).toBe(false);
    expect(shell.callsOf("logout")).toHaveLength(0);
  });
});

describe("the chat opening", () => {
  it("calls set_open_chat with the id or null; a failure is an error toast", async () => {
    shell.on("set_open_chat", (args) => {
      if (args.id === "f1") throw "HTTP 500";
      return null;
    });
    await startWith();
    root.chatOpen("f1");
    root.chatOpen(null);
    await settle();
    expect(shell.callsOf("set_open_chat").map((c) => c.args)).toEqual([{ id: "f1" }, { id: null }]);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["HTTP 500"]);
  });
});

describe("toasts under the pointer", () => {
  it("stay while the pointer rests on the stack and go once it leaves", async () => {
    await startWith();
    root.showError("first");
    root.showError("second");
    root.holdToasts(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["first", "second"]);
    // A toast dismissed by hand goes at once, held or not.
    root.dismissToast(root.getState().toasts[1]!.id);
    expect(root.getState().toasts.map((t) => t.body)).toEqual(["first"]);
    root.holdToasts(false);
    expect(root.getState().toasts).toEqual([]);
    // Once released, a new toast lives its own time again.
    root.showError("third");
    await vi.advanceTimersByTimeAsync(6000);
    expect(root.getState().toasts).toEqual([]);
  });
});
