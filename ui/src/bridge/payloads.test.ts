import { describe, expect, it } from "vitest";
import type { Fields, RecordChecker } from "./check";
import { samplePlayer, sampleTitle, signedIn, signedOut } from "./fakeData";
import * as P from "./payloads";
import { type EventName, checkPayload } from "./payloads";

const pending = {
  ...signedOut(),
  status: "signing_in",
  pending: {
    flow: "device",
    authorize_url: "https://vexo.example/authorize",
    user_code: "WXYZ-1234",
    verification_uri: "https://vexo.example/device",
    verification_uri_complete: "https://vexo.example/device?code=WXYZ-1234",
    qr_svg: "<svg/>",
    expires_at: 1_900_000_000,
  },
};
const progress = {
  title: "alpha",
  phase: "downloading",
  done_bytes: 10,
  total_bytes: 100,
  files_done: 1,
  files_total: 4,
  current: "data/a.pak",
  bytes_per_second: 2048,
  reused_bytes: 0,
};
const person = { id: "p-2", gamename: "Osprey", gametag: "0001", avatar_url: "" };
const message = { id: "m1", from_id: "f1", to_id: "p-1", body: "hi", sent_at: "2026-01-01T00:00:00Z" };
const richFriend = {
  id: "f1",
  gamename: "Marlin",
  gametag: "A1B2",
  avatar_url: "https://cdn.example/m.png",
  game_id: "Marlin#A1B2",
  since: "2026-01-01T00:00:00Z",
  online: true,
  title: "alpha",
  activity: {
    show: "online",
    state: "In a match",
    state_key: "match",
    location: "Harbour",
    location_key: "harbour",
    mode: "Duos",
    mode_key: "duos",
    progress: { type: "start_time", value: "2026-01-01T00:00:00Z" },
    party: { id: "party-1", size: 2, max: 4, join: "join-1", actions: ["join"] },
  },
};
const friends = {
  connected: true,
  friends: [richFriend, { ...richFriend, id: "f2", activity: undefined }].map((f) => JSON.parse(JSON.stringify(f))),
  incoming: [{ id: "r1", person, sent: "2026-01-02T00:00:00Z" }],
  outgoing: [],
  unread: { f1: 2 },
  conversations: [message],
};

// Good payloads: each is taken as it is, or with what the core may leave out filled in.
const GOOD: Array<[string, EventName, unknown, unknown?]> = [
  ["a signed-in account", "account", signedIn()],
  ["a signed-out account", "account", signedOut()],
  ["a pending sign-in", "account", pending],
  ["a list of titles", "library", [sampleTitle("a"), sampleTitle("b", { icon: "https://cdn.example/i.png", status: "broken", error: "x", error_detail: "y" })]],
  ["an empty library", "library", []],
  ["install progress", "progress", progress],
  ["a runner's game state", "game", { title: "alpha", running: true, pid: 41, linked: 1 }],
  ["an ended game", "game", { title: "alpha", running: false, pid: null, linked: 0 }],
  ["the local API's link count", "game", { linked: 2 }],
  ["a download of known size", "update", { phase: "downloading", done_bytes: 5, total_bytes: 9 }],
  ["a download of unknown size", "update", { phase: "downloading", done_bytes: 5, total_bytes: null }],
  ["installing", "update", { phase: "installing" }],
  ["ready", "update", { phase: "ready" }],
  ["player counts", "presence", { playing: { alpha: 3, beta: 0 }, online: 12 }],
  ["no players", "presence", { playing: {}, online: 0 }],
  ["a whole friends state", "friends", friends],
  ["a party with only its size", "friends", { ...friends, friends: [{ ...richFriend, activity: { party: { size: 1, max: 0 } } }] }],
  [
    "friends without unread counts or conversations",
    "friends",
    { connected: false, friends: [], incoming: [], outgoing: [] },
    { connected: false, friends: [], incoming: [], outgoing: [], unread: {}, conversations: [] },
  ],
  ["a whisper", "chat", message],
];

// Bad payloads beyond the field-by-field cases below: the reason names the place that is wrong.
const BAD: Array<[string, EventName, unknown, string]> = [
  ["no payload", "account", null, "account: expected an object, got null"],
  ["a list for a record", "chat", [message], "chat: expected an object, got a list"],
  ["a record for the library", "library", sampleTitle("a"), "library: expected a list, got an object"],
  ["an unknown status", "account", { ...signedIn(), status: "away" }, 'account.status: expected "signed_in" or'],
  ["an unknown title status", "library", [sampleTitle("a", { status: "gone" as never })], "library[0].status"],
  ["the second title broken", "library", [sampleTitle("a"), { ...sampleTitle("b"), name: 1 }], "library[1].name: expected a text"],
  ["a player without roles", "account", { ...signedIn(), player: { ...samplePlayer(), roles: undefined } }, "account.player.roles: expected a list, got nothing"],
  ["a role that is no text", "account", { ...signedIn(), player: { ...samplePlayer(), roles: [1] } }, "account.player.roles[0]: expected a text, got 1"],
  ["an unknown sign-in flow", "account", { ...pending, pending: { ...pending.pending, flow: "qr" } }, "account.pending.flow"],
  ["an unknown install phase", "progress", { ...progress, phase: "copying" }, "progress.phase"],
  ["a count that is no number", "presence", { playing: { alpha: "3" }, online: 1 }, 'presence.playing.alpha: expected a number, got "3"'],
  ["an unread count that is no number", "friends", { ...friends, unread: { f1: true } }, "friends.unread.f1: expected a number, got true"],
  ["unread counts as a list", "friends", { ...friends, unread: [] }, "friends.unread: expected an object, got a list"],
  ["an activity text that is null", "friends", { ...friends, friends: [{ ...richFriend, activity: { show: null } }] }, "friends.friends[0].activity.show: expected a text, got null"],
  ["an unknown update phase", "update", { phase: "paused" }, "update.phase"],
  ["a download without its count", "update", { phase: "downloading", total_bytes: 9 }, "update.done_bytes: expected a number, got nothing"],
  ["a game with a text pid", "game", { title: "a", running: true, pid: "41", linked: 0 }, 'game.pid: expected a number, got "41"'],
  ["a link count with a title", "game", { linked: 1, title: 5 }, "game.title"],
  ["a number that is not finite", "progress", { ...progress, done_bytes: Number.POSITIVE_INFINITY }, "progress.done_bytes: expected a number"],
];

describe("the events' payload tables", () => {
  it.each(GOOD)("accept %s", (_name, event, payload, expected) => {
    const checked = checkPayload(event, payload);
    expect(checked).toEqual({ ok: true, value: expected ?? payload });
  });

  it.each(BAD)("reject %s", (_name, event, payload, why) => {
    const checked = checkPayload(event, payload);
    expect(checked.ok).toBe(false);
    expect(checked.ok ? "" : checked.why).toContain(why);
  });

  it("give back a copy, never the payload itself", () => {
    const payload = JSON.parse(JSON.stringify(friends));
    const checked = checkPayload("friends", payload);
    expect(checked.ok && checked.value).not.toBe(payload);
    expect(checked.ok && checked.value.friends[0]).not.toBe(payload.friends[0]);
  });

  it("keep a map key named __proto__ a plain key", () => {
    const checked = checkPayload("presence", JSON.parse('{"playing":{"__proto__":4},"online":4}'));
    expect(checked.ok).toBe(true);
    if (!checked.ok) return;
    expect(Object.getPrototypeOf(checked.value.playing)).toBe(Object.prototype);
    expect(Object.keys(checked.value.playing)).toEqual(["__proto__"]);
    expect(checked.value.playing["__proto__"]).toBe(4);
  });
});

// Every record of every event, where it sits in a good payload, and the table that reads it.
type Place = [string, EventName, unknown, Array<string | number>, RecordChecker<Fields>];
const PLACES: Place[] = [
  ["account", "account", signedIn(), [], P.accountState],
  ["player", "account", signedIn(), ["player"], P.player],
  ["pending sign-in", "account", pending, ["pending"], P.pendingSignIn],
  ["title", "library", [sampleTitle("a")], [0], P.titleView],
  ["install progress", "progress", progress, [], P.installProgress],
  ["game state", "game", { title: "a", running: true, pid: 41, linked: 1 }, [], P.gameState],
  ["link count", "game", { linked: 2 }, [], P.gameLinkCount],
  ["download progress", "update", { phase: "downloading", done_bytes: 1, total_bytes: 2 }, [], P.updateDownloading],
  ["player counts", "presence", { playing: { a: 1 }, online: 1 }, [], P.playerCounts],
  ["friends state", "friends", friends, [], P.friendsState],
  ["friend", "friends", friends, ["friends", 0], P.friend],
  ["activity", "friends", friends, ["friends", 0, "activity"], P.activity],
  ["activity progress", "friends", friends, ["friends", 0, "activity", "progress"], P.activityProgress],
  ["party", "friends", friends, ["friends", 0, "activity", "party"], P.party],
  ["request", "friends", friends, ["incoming", 0], P.friendRequest],
  ["person", "friends", friends, ["incoming", 0, "person"], P.person],
  ["whisper", "chat", message, [], P.chatMessage],
  ["conversation message", "friends", friends, ["conversations", 0], P.chatMessage],
];

/** A value of another JSON type than the good one, which no field of that type takes. */
function wrongFor(good: unknown): unknown {
  if (good === null) return [1];
  if (Array.isArray(good)) return "a list";
  switch (typeof good) {
    case "string":
      return 7;
    case "number":
      return "7";
    case "boolean":
      return "true";
    default:
      return [];
  }
}

const pathText = (event: string, path: Array<string | number>) =>
  path.reduce<string>((at, step) => (typeof step === "number" ? `${at}[${step}]` : `${at}.${step}`), event);

/** A deep copy of the payload with the record at `path` changed by `change`. */
function changed(payload: unknown, path: Array<string | number>, change: (record: Record<string, unknown>) => void): unknown {
  const copy = JSON.parse(JSON.stringify(payload));
  let at = copy;
  for (const step of path) at = at[step];
  change(at);
  return copy;
}

const FIELD_CASES = PLACES.flatMap(([name, event, good, path, table]) =>
  Object.entries(table.fields).map(([field, kind]) => ({ name, event, good, path, field, kind })),
);

describe("each field of each record", () => {
  it.each(FIELD_CASES)("$name.$field: missing, of a wrong type, or beside an unknown field (skipped)", ({ event, good, path, field, kind }) => {
    expect(checkPayload(event, good).ok).toBe(true);
    const at = `${pathText(event, path)}.${field}`;
    let inner = good as Record<string, unknown>;
    for (const step of path) inner = inner[step] as Record<string, unknown>;
    expect(inner, `the good payload has ${at}`).toHaveProperty(field);

    const missing = checkPayload(event, changed(good, path, (r) => delete r[field]));
    if (typeof kind === "function") {
      expect(missing.ok, `${at} missing`).toBe(false);
      expect(missing.ok ? "" : missing.why).toContain(at);
    } else {
      // Optional, or filled in when absent: the payload stands without it.
      expect(missing.ok, `${at} missing`).toBe(true);
    }

    const wrong = checkPayload(event, changed(good, path, (r) => (r[field] = wrongFor(r[field]))));
    expect(wrong.ok, `${at} of a wrong type`).toBe(false);
    expect(wrong.ok ? "" : wrong.why).toContain(at);

    // An unknown field beside it is skipped: the payload stands, and the copy leaves it out.
    const extra = checkPayload(event, changed(good, path, (r) => (r[`${field}_too`] = r[field])));
    expect(extra.ok, `${at}_too beside it`).toBe(true);
    let copied = (extra.ok ? extra.value : {}) as Record<string, unknown>;
    for (const step of path) copied = copied[step] as Record<string, unknown>;
    expect(copied, `${at}_too left out of the copy`).not.toHaveProperty(`${field}_too`);
    expect(copied, `${at} kept`).toHaveProperty(field);
  });
});
