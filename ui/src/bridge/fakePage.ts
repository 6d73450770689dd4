import { FakeShell, installFakeShell } from "./fake";
import { quiet, screenScenarios } from "./fakeScreens";
import { restoring, sampleSettings, sampleSnapshot, signedIn } from "./fakeData";
import type { Notices, UpdateInfo } from "./types";

// The fake shell as the screenshot run puts it into the built page, before the page's own script:
// `window.__vexoScenario` names the state to show, `window.__fakeShell` lets the run send events.

declare global {
  interface Window {
    __vexoScenario?: string;
    __fakeShell?: FakeShell;
  }
}

const never = () => new Promise(() => {});
const update: UpdateInfo = { version: "27.1.0", current_version: "26.815.83", notes: null, date: null };
const feed: Notices = {
  notices: [
    {
      id: "maint",
      title: "Maintenance tonight",
      body: "Sign-in may be slow for a few minutes.",
      title_id: "",
      level: "warning",
      from: "2026-12-16T22:00:00Z",
      until: "2026-12-16T23:00:00Z",
      created_at: null,
    },
  ],
  statuses: [{ title_id: "alpha", state: "degraded", message: "Matchmaking is slow.", updated_at: null }],
};

const scenarios: Record<string, () => FakeShell> = {
  // Nothing known yet: the bare frame over the waiting screen.
  waiting: () => new FakeShell({ ...quiet, snapshot: never }),
  // The stored session is being restored: the full title bar over the waiting screen.
  restoring: () => new FakeShell({ ...quiet, snapshot: () => sampleSnapshot({ account: restoring() }) }),
  // Signed in with an update known and two feed items: every chip of the title bar.
  titlebar: () =>
    new FakeShell({
      ...quiet,
      notices: () => feed,
      snapshot: () => sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }),
      check_for_update: () => update,
      download_update: never,
    }),
  // Signed in with a game running, for the sign-out confirmation and its note.
  signout: () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ games: [{ title: "alpha", running: true, pid: 41, linked: 1 }] }),
    }),
  // An update found at start whose download runs, ends, or fails.
  "update-downloading": () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }),
      check_for_update: () => update,
      download_update: never,
    }),
  "update-ready": () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }),
      check_for_update: () => update,
      download_update: () => null,
    }),
  "update-failed": () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ settings: sampleSettings({ auto_update: true }) }),
      check_for_update: () => update,
      download_update: () => Promise.reject("connection reset by the content network"),
    }),
  // Signed in; the close button fails, which shows an error toast.
  "error-toast": () =>
    new FakeShell({
      ...quiet,
      snapshot: () => sampleSnapshot({ account: signedIn() }),
      hide_window: () => Promise.reject("the window could not be hidden: no tray is available"),
    }),
};

const make = { ...scenarios, ...screenScenarios }[window.__vexoScenario ?? "waiting"];
if (!make) throw new Error(`no such scenario: ${window.__vexoScenario}`);
window.__fakeShell = installFakeShell(make());
