import { FakeShell } from "./fake";
import { emptyFriends, sampleSettings, sampleSnapshot, sampleTitle, signedOut } from "./fakeData";
import type { AccountState, Friend, FriendsState, InstallProgress, Notices, Snapshot, TitleView } from "./types";

// The screenshot run's states of the screens: each builds a fake shell the built page talks to.

/** What every screenshot state answers without a word: the calls the page makes on its own. */
export const quiet = { refresh_library: () => null, notices: () => ({ notices: [], statuses: [] }), set_open_chat: () => null };
const GiB = 1024 ** 3;

const QR =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">' +
  '<rect width="21" height="21" fill="#fff"/><path d="M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1zM10 10h2v2h-2zM14 14h3v3h-3z" fill="#000"/></svg>';

function pendingAccount(flow: "device" | "code"): AccountState {
  return {
    ...signedOut(),
    status: "signing_in",
    pending: {
      flow,
      authorize_url: flow === "code" ? "https://vexo.example/authorize" : null,
      user_code: flow === "device" ? "WXYZ-1234" : null,
      verification_uri: flow === "device" ? "https://vexo.example/device" : null,
      verification_uri_complete: flow === "device" ? "https://vexo.example/device?code=WXYZ-1234" : null,
      qr_svg: flow === "device" ? QR : null,
      // Already past, so the countdown reads 0:00 in every picture.
      expires_at: 1_000_000_000,
    },
  };
}

export const THREE_SCRIPTS = "Путешествие к звёздам — 星の海の物語 — رحلة إلى النجوم البعيدة";

/** The pictures the screenshot run serves beside the page (scripts/fixture-art.mjs). */
const art = (id: string) => ({ icon: `/art/${id}/icon.svg`, cover: `/art/${id}/cover.svg`, background: `/art/${id}/background.svg` });
// Addresses that answer, but with bytes that are no picture: every surface falls back to the initial.
const brokenArt = { icon: "/art/driftwood/broken.png", cover: "/art/driftwood/broken.png", background: "/art/driftwood/broken.png" };

export function libraryTitles(): TitleView[] {
  return [
    sampleTitle("ashfall", {
      name: "Ashfall",
      publisher: "Cinder Works",
      blurb: "Hold the line as the mountain wakes.",
      status: "update_available",
      installed_version: "1.4.0",
      latest_version: "1.5.0",
      installed_size: 12 * GiB,
      download_size: 740 * 1024 ** 2,
      playable: true,
      channels: ["stable", "beta"],
      ...art("ashfall"),
    }),
    sampleTitle("brightwater", {
      name: "Brightwater",
      publisher: "Lantern Games",
      blurb: "A fishing village with secrets below the tide.",
      status: "ready",
      installed_version: "3.2.1",
      latest_version: "3.2.1",
      installed_size: 4 * GiB,
      playable: true,
      ...art("brightwater"),
    }),
    sampleTitle("cobalt", { name: "Cobalt Run", status: "working", download_size: 2 * GiB, ...art("cobalt"), icon: null }),
    sampleTitle("driftwood", {
      name: "Driftwood",
      status: "broken",
      installed_version: "0.9.0",
      installed_size: GiB,
      error: "The install did not finish. What was downloaded is kept, so trying again continues from here.",
      error_detail: "write /games/driftwood/data.pak: no space left on device",
      ...brokenArt,
    }),
    sampleTitle("emberlight", { name: "Emberlight", blurb: "", download_size: 3 * GiB, latest_version: "1.0.0" }),
    sampleTitle("fable", { name: "Fable of Nine", latest_version: null, channel: "stable" }),
    sampleTitle("glasswing", {
      name: THREE_SCRIPTS,
      status: "ready",
      installed_version: "2.0.0",
      installed_size: 800 * 1024 ** 2,
      playable: true,
    }),
  ];
}

const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

function sampleFriends(longName = false): FriendsState {
  const f = (id: string, over: Partial<Friend>): Friend => ({
    id,
    gamename: id,
    gametag: "A1B2",
    avatar_url: "",
    game_id: `${id}#A1B2`,
    since: "2026-01-01T00:00:00Z",
    online: true,
    title: "",
    ...over,
  });
  const long = "Wanderer".repeat(50);
  return {
    connected: true,
    friends: [
      f("Kestrel", {
        title: "ashfall",
        activity: { mode: "Ranked", location: "The Caldera", party: { size: 2, max: 4, join: "p-77", actions: ["join"] } },
      }),
      f("Marlin", { title: "brightwater", activity: { progress: { type: "custom", value: "Chapter 3" } } }),
      f(longName ? long : "Osprey", { game_id: longName ? `${long}#A1B2` : "Osprey#A1B2" }),
      f("Heron", { online: false }),
    ],
    incoming: [{ id: "r1", person: { id: "q1", gamename: "Plover", gametag: "9F3C", avatar_url: "" }, sent: "" }],
    outgoing: [{ id: "r2", person: { id: "q2", gamename: "Tern", gametag: "11AA", avatar_url: "" }, sent: "" }],
    unread: { Marlin: 2 },
    conversations: [
      { id: "c2", from_id: "Marlin", to_id: "p-1", body: "Are you coming tonight?", sent_at: ago(5 * 60_000) },
      { id: "c1", from_id: "p-1", to_id: "Kestrel", body: "gg, that last round was close", sent_at: ago(3 * 3_600_000) },
    ],
  };
}

export function sampleFeed(): Notices {
  return {
    notices: [
      { id: "n1", title: "Sign-in trouble", body: "Some players cannot sign in. We are on it.", title_id: "", level: "alert", from: "2026-03-04T09:00:00Z", until: null, created_at: null },
      { id: "n2", title: "Maintenance on Thursday", body: "Matchmaking pauses for an hour.", title_id: "ashfall", level: "warning", from: "2026-03-03T08:00:00Z", until: "2026-03-05T10:00:00Z", created_at: null },
      { id: "n3", title: "Season two is here", body: "New maps and a new mode.", title_id: "brightwater", level: "info", from: null, until: null, created_at: "2026-03-01T12:00:00Z" },
    ],
    statuses: [
      { title_id: "", state: "down", message: "Friends and chat are not reachable.", updated_at: "2026-03-04T10:30:00Z" },
      { title_id: "ashfall", state: "degraded", message: "Matchmaking is slow.", updated_at: "2026-03-04T10:00:00Z" },
    ],
  };
}

function longNotice(): Notices {
  const paragraphs = Array.from({ length: 20 }, (_, i) => `Paragraph ${i + 1}: ${"The service has more to say than fits. ".repeat(4)}`);
  return {
    notices: [{ id: "long", title: "A very long notice", body: paragraphs.join("\n\n"), title_id: "", level: "warning", from: null, until: null, created_at: null }],
    statuses: [],
  };
}

const progress: InstallProgress = {
  title: "cobalt",
  phase: "downloading",
  done_bytes: 900 * 1024 ** 2,
  total_bytes: 2 * GiB,
  files_done: 3,
  files_total: 14,
  current: "data/levels/harbour.pak",
  bytes_per_second: 24 * 1024 ** 2,
  reused_bytes: 120 * 1024 ** 2,
};

function library(over: Partial<Snapshot> = {}, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return () => {
    const shell = new FakeShell({
      ...quiet,
      snapshot: () => {
        setTimeout(() => shell.emit("progress", progress), 0);
        return sampleSnapshot({
          titles: libraryTitles(),
          games: [],
          presence: { playing: { ashfall: 1312, brightwater: 1 }, online: 4000 },
          friends: sampleFriends(),
          ...over,
        });
      },
      conversation: () => [
        { id: "c0", from_id: "Kestrel", to_id: "p-1", body: "ready when you are", sent_at: ago(4 * 3_600_000) },
        { id: "c1", from_id: "p-1", to_id: "Kestrel", body: "gg, that last round was close", sent_at: ago(3 * 3_600_000) },
      ],
      ...extra,
    });
    return shell;
  };
}

const running = [{ title: "brightwater", running: true, pid: 4242, linked: 1 }];

export const screenScenarios: Record<string, () => FakeShell> = {
  signin: () => new FakeShell({ ...quiet, snapshot: () => sampleSnapshot({ account: signedOut(), titles: [] }) }),
  "signin-error": () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ account: { ...signedOut(), error: "The sign-in timed out." }, titles: [] }),
    }),
  "signin-qr": () => new FakeShell({ ...quiet, snapshot: () => sampleSnapshot({ account: pendingAccount("device") }) }),
  "signin-browser": () => new FakeShell({ ...quiet, snapshot: () => sampleSnapshot({ account: pendingAccount("code") }) }),
  "library-empty": () => new FakeShell({ ...quiet, snapshot: () => sampleSnapshot({ titles: [], friends: { ...emptyFriends(), connected: true } }) }),
  library: library(),
  "library-running": library({ games: running }),
  "library-feed": library({}, { notices: () => sampleFeed() }),
  "library-long-notice": library({}, { notices: () => longNotice() }),
  "friends-long-name": library({ friends: sampleFriends(true) }),
  "friends-offline": library({ friends: { ...emptyFriends(), connected: false } }),
  settings: library({ settings: sampleSettings({ auto_update: false }), games: running }),
  "settings-save-fails": library(
    { settings: sampleSettings({ auto_update: false }) },
    { save_settings: () => Promise.reject("could not write config.json: no space left on device") },
  ),
};
