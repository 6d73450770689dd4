import { describe, expect, it } from "vitest";
import { samplePlayer, sampleSnapshot, sampleTitle, signedIn, signedOut } from "../bridge/fakeData";
import type { FriendsState, InstallProgress, LauncherInfo } from "../bridge/types";
import { type Action, type RootState, initialState, reduce } from "./rootState";
import { HOME, routeOfText, titleRoute } from "./route";

const run = (actions: Action[], from: RootState = initialState) => actions.reduce(reduce, from);

const progress = (title: string, done: number): InstallProgress => ({
  title,
  phase: "downloading",
  done_bytes: done,
  total_bytes: 100,
  files_done: 0,
  files_total: 1,
  current: "a.pak",
  bytes_per_second: 10,
  reused_bytes: 0,
});

const launcher: LauncherInfo = { version: "26.815.83", session_url: "https://s", local_port: 1, linked: 0 };

describe("the root state's events", () => {
  it("account replaces the account", () => {
    const s = run([
      { type: "event", event: "account", payload: signedIn() },
      { type: "event", event: "account", payload: signedOut() },
    ]);
    expect(s.account).toEqual(signedOut());
  });

  it("library replaces the whole list", () => {
    const s = run([
      { type: "event", event: "library", payload: [sampleTitle("a"), sampleTitle("b")] },
      { type: "event", event: "library", payload: [sampleTitle("c")] },
    ]);
    expect(s.titles.map((t) => t.id)).toEqual(["c"]);
  });

  it("progress replaces that title's entry and keeps the others", () => {
    const s = run([
      { type: "event", event: "progress", payload: progress("a", 1) },
      { type: "event", event: "progress", payload: progress("b", 2) },
      { type: "event", event: "progress", payload: progress("a", 3) },
    ]);
    expect(s.progress).toEqual({ a: progress("a", 3), b: progress("b", 2) });
  });

  it("presence and friends replace their part whole", () => {
    const friends: FriendsState = {
      connected: true,
      friends: [],
      incoming: [],
      outgoing: [],
      unread: { f: 2 },
      conversations: [],
    };
    const s = run([
      { type: "event", event: "presence", payload: { playing: { a: 3 }, online: 9 } },
      { type: "event", event: "friends", payload: friends },
    ]);
    expect(s.presence).toEqual({ playing: { a: 3 }, online: 9 });
    expect(s.friends).toEqual(friends);
  });

  describe("game, in both shapes", () => {
    const withLauncher = run([{ type: "snapshot", snapshot: sampleSnapshot({ launcher }) }]);
    const cases: Array<{ name: string; from: RootState; payload: object; games: object; linked: number | null }> = [
      {
        name: "a game state is stored under its title",
        from: withLauncher,
        payload: { title: "a", running: true, pid: 7, linked: 1 },
        games: { a: { title: "a", running: true, pid: 7, linked: 1 } },
        linked: 0,
      },
      {
        name: "a link count sets the launcher's linked",
        from: withLauncher,
        payload: { linked: 2 },
        games: {},
        linked: 2,
      },
      {
        name: "a link count before the launcher is known changes nothing",
        from: initialState,
        payload: { linked: 2 },
        games: {},
        linked: null,
      },
      {
        name: "an empty title stores nothing",
        from: withLauncher,
        payload: { title: "", running: false, pid: null, linked: 0 },
        games: {},
        linked: 0,
      },
    ];
    it.each(cases)("$name", ({ from, payload, games, linked }) => {
      const s = reduce(from, { type: "event", event: "game", payload: payload as never });
      expect(s.games).toEqual(games);
      expect(s.launcher?.linked ?? null).toBe(linked);
    });

    it("a game's end does not overwrite the present count of linked games", () => {
      const s = run(
        [
          { type: "event", event: "game", payload: { linked: 2 } },
          { type: "event", event: "game", payload: { title: "a", running: false, pid: null, linked: 0 } },
        ],
        withLauncher,
      );
      expect(s.launcher?.linked).toBe(2);
      expect(s.games.a?.running).toBe(false);
    });
  });

  describe("update phases", () => {
    it("downloading becomes the progress, ready clears it and marks the update downloaded", () => {
      const downloading = run([
        { type: "event", event: "update", payload: { phase: "downloading", done_bytes: 5, total_bytes: null } },
      ]);
      expect(downloading.updateProgress).toEqual({ phase: "downloading", done_bytes: 5, total_bytes: null });
      expect(downloading.updateReady).toBe(false);
      const ready = reduce(downloading, { type: "event", event: "update", payload: { phase: "ready" } });
      expect(ready.updateProgress).toBeNull();
      expect(ready.updateReady).toBe(true);
    });

    it("installing becomes the progress", () => {
      const s = run([{ type: "event", event: "update", payload: { phase: "installing" } }]);
      expect(s.updateProgress).toEqual({ phase: "installing" });
      expect(s.updateReady).toBe(false);
    });
  });
});

describe("the snapshot", () => {
  it("takes every part in one step, games keyed by title, progress untouched", () => {
    const before = run([{ type: "event", event: "progress", payload: progress("a", 1) }]);
    const snapshot = sampleSnapshot({ games: [{ title: "a", running: true, pid: 3, linked: 0 }] });
    const s = reduce(before, { type: "snapshot", snapshot });
    expect(s.started).toBe(true);
    expect(s.account).toEqual(snapshot.account);
    expect(s.titles).toEqual(snapshot.titles);
    expect(s.settings).toEqual(snapshot.settings);
    expect(s.launcher).toEqual(snapshot.launcher);
    expect(s.presence).toEqual(snapshot.presence);
    expect(s.friends).toEqual(snapshot.friends);
    expect(s.games).toEqual({ a: { title: "a", running: true, pid: 3, linked: 0 } });
    expect(s.progress).toEqual({ a: progress("a", 1) });
  });

  it("replaces what an earlier event brought; a later event replaces the snapshot's part", () => {
    const s = run([
      { type: "event", event: "account", payload: signedOut() },
      { type: "snapshot", snapshot: sampleSnapshot({ account: signedIn() }) },
    ]);
    expect(s.account?.status).toBe("signed_in");
    const later = reduce(s, { type: "event", event: "library", payload: [sampleTitle("z")] });
    expect(later.titles.map((t) => t.id)).toEqual(["z"]);
    expect(later.account?.status).toBe("signed_in");
  });

  it("a failed snapshot still ends start-up", () => {
    expect(reduce(initialState, { type: "snapshotFailed" }).started).toBe(true);
  });
});

describe("whether a friends list has arrived", () => {
  const empty: FriendsState = initialState.friends;
  const known: FriendsState = { ...empty, connected: true };
  const other = signedIn(samplePlayer({ id: "p-2" }));
  it.each<[string, Action[], boolean]>([
    ["nothing yet", [], false],
    ["a snapshot of the core's empty start", [{ type: "snapshot", snapshot: sampleSnapshot({ friends: empty }) }], false],
    ["a snapshot of a connected list", [{ type: "snapshot", snapshot: sampleSnapshot({ friends: known }) }], true],
    ["a friends event, even an empty one", [{ type: "event", event: "friends", payload: empty }], true],
    [
      "the same player's account again",
      [
        { type: "event", event: "account", payload: signedIn() },
        { type: "event", event: "friends", payload: known },
        { type: "event", event: "account", payload: signedIn() },
      ],
      true,
    ],
    [
      "another player signed in since",
      [
        { type: "event", event: "account", payload: signedIn() },
        { type: "event", event: "friends", payload: known },
        { type: "event", event: "account", payload: other },
      ],
      false,
    ],
  ])("%s: %s", (_, actions, arrived) => {
    expect(run(actions).friendsArrived).toBe(arrived);
  });
});

describe("the route rule", () => {
  const titled = run([{ type: "event", event: "library", payload: [sampleTitle("a")] }]);

  it.each([
    { route: "title:a", titles: ["a"], after: "title:a" },
    { route: "title:gone", titles: ["a"], after: "home" },
    { route: "title:gone", titles: [], after: "title:gone" },
    { route: "all", titles: ["a"], after: "all" },
  ])("$route with titles $titles stays $after", ({ route, titles, after }) => {
    const routed = { ...titled, route: routeOfText(route) };
    const s = reduce(routed, { type: "event", event: "library", payload: titles.map((id) => sampleTitle(id)) });
    expect(s.route).toEqual(routeOfText(after));
  });

  it("navigating to a missing title goes home", () => {
    expect(reduce(titled, { type: "navigate", route: titleRoute("nope") }).route).toEqual(HOME);
  });
});

describe("the update flow's memory", () => {
  it("a found update is kept and never replaced", () => {
    const first = { version: "2", current_version: "1", notes: null, date: null };
    const s = run([
      { type: "checkStarted", at: 10, automaticFirst: true },
      { type: "checkAnswered", at: 20, update: first, fromSettings: false },
      { type: "checkAnswered", at: 30, update: { ...first, version: "3" }, fromSettings: true },
      { type: "checkAnswered", at: 40, update: null, fromSettings: false },
    ]);
    expect(s.update).toEqual(first);
    expect(s.updateFromSettings).toBe(false);
    expect(s.updateCheckedAt).toBe(40);
    expect(s.lastCheckStartedAt).toBe(10);
    expect(s.firstCheckMade).toBe(true);
  });
});

describe("notices and dismissals", () => {
  it("an answer replaces the notices whole; a dismissal is kept once", () => {
    const n = { id: "n1", title: "t", body: "b", title_id: "", level: "info", from: null, until: null, created_at: null };
    const s = run([
      { type: "noticesAnswered", notices: { notices: [n], statuses: [] } },
      { type: "noticeDismissed", id: "n1" },
      { type: "noticeDismissed", id: "n1" },
      { type: "noticesAnswered", notices: { notices: [], statuses: [] } },
    ]);
    expect(s.notices).toEqual({ notices: [], statuses: [] });
    expect(s.dismissedNotices).toEqual(["n1"]);
  });
});
