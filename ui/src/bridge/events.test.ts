import { beforeEach, describe, expect, it, vi } from "vitest";
import { RootController } from "../state/controller";
import { onEvent } from "./events";
import { FakeShell, installFakeShell } from "./fake";
import { sampleSnapshot, sampleTitle } from "./fakeData";
import { resetBridgeForTests } from "./shell";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ refresh_library: () => null, notices: () => ({ notices: [], statuses: [] }) }));
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("an event at the bridge's edge", () => {
  it("reaches the handler checked, or is logged and dropped", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const seen: unknown[] = [];
    await onEvent("friends", (payload) => seen.push(payload));

    shell.emit("friends", { connected: true, friends: [], incoming: [], outgoing: [], unread: { f: "2" }, conversations: [] });
    shell.emit("friends", { connected: true, friends: [], incoming: [], outgoing: [] });

    expect(seen).toEqual([{ connected: true, friends: [], incoming: [], outgoing: [], unread: {}, conversations: [] }]);
    expect(warn.mock.calls).toEqual([
      ['dropped a "friends" event whose payload does not fit: friends.unread.f: expected a number, got "2"'],
    ]);
  });

  it("that does not fit leaves the root's state as it was", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("snapshot", () => sampleSnapshot({ titles: [sampleTitle("a")] }));
    const root = new RootController();
    root.start();
    await settle();
    const before = root.getState();
    expect(before.titles).toEqual([sampleTitle("a")]);

    shell.emit("library", [sampleTitle("b"), { id: "c" }]);
    shell.emit("game", { title: "a", running: "yes", pid: null, linked: 0 });
    shell.emit("update", { phase: "downloading" });
    expect(root.getState()).toBe(before);

    shell.emit("library", [sampleTitle("b")]);
    expect(root.getState().titles).toEqual([sampleTitle("b")]);
    root.stop();
  });
});
