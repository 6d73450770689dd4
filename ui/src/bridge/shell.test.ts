import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell } from "./fake";
import { invoke, listen, resetBridgeForTests } from "./shell";
import { installDragRegions } from "./window";

let shell: FakeShell;

beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell();
});

describe("the page bridge", () => {
  it("posts one message per command and resolves with its answer", async () => {
    shell.on("install_title", (args) => ({ got: args.id }));
    await expect(invoke("install_title", { id: "t1" })).resolves.toEqual({ got: "t1" });
    await expect(invoke("install_title", { id: "t2" })).resolves.toEqual({ got: "t2" });
    expect(shell.calls).toEqual([
      { cmd: "install_title", args: { id: "t1" } },
      { cmd: "install_title", args: { id: "t2" } },
    ]);
  });

  it("matches answers to calls by id, in any order", async () => {
    const first = shell.hold("a");
    shell.on("b", () => "B");
    const a = invoke("a");
    const b = invoke("b");
    await expect(b).resolves.toBe("B");
    first.resolve("A");
    await expect(a).resolves.toBe("A");
  });

  it("rejects with the shell's error text", async () => {
    shell.on("play", () => {
      throw "t1 is already running";
    });
    await expect(invoke("play", { id: "t1" })).rejects.toBe("t1 is already running");
  });

  it("a null answer resolves null", async () => {
    shell.on("logout", () => null);
    await expect(invoke("logout")).resolves.toBeNull();
  });

  it("takes answers as text or as objects and ignores what it cannot read", async () => {
    const real = {
      onmessage: null as ((m: string | object) => void) | null,
      posted: [] as string[],
      post(text: string) {
        this.posted.push(text);
      },
    };
    window.__vexoBridge = real;
    const a = invoke("x");
    const b = invoke("y");
    real.onmessage!("not json");
    real.onmessage!(JSON.stringify({ id: 99, ok: 1 }));
    real.onmessage!({ id: 2, ok: "object" });
    real.onmessage!(JSON.stringify({ id: 1, err: "text" }));
    await expect(b).resolves.toBe("object");
    await expect(a).rejects.toBe("text");
    expect(real.posted.map((p) => JSON.parse(p))).toEqual([
      { id: 1, cmd: "x", args: {} },
      { id: 2, cmd: "y", args: {} },
    ]);
  });

  it("fails when no shell is there", async () => {
    delete window.__vexoBridge;
    await expect(invoke("snapshot")).rejects.toThrow("the launcher's bridge is not available");
  });

  it("hands events to their listeners until they unlisten", async () => {
    const got: unknown[] = [];
    const off = await listen("library", (p) => got.push(p));
    const offOther = await listen("friends", () => got.push("wrong"));
    shell.emit("library", [1]);
    off();
    off();
    shell.emit("library", [2]);
    expect(got).toEqual([[1]]);
    offOther();
  });

  it("a handler that unlistens another during an event does not stop that event's delivery", async () => {
    const got: string[] = [];
    let offB: () => void = () => {};
    await listen("game", () => {
      got.push("a");
      offB();
    });
    offB = await listen("game", () => got.push("b"));
    shell.emit("game", {});
    shell.emit("game", {});
    expect(got).toEqual(["a", "b", "a"]);
  });
});

describe("drag regions", () => {
  it("a press on a drag region moves the window; a double click toggles maximised; children do not", async () => {
    const undo = installDragRegions();
    document.body.innerHTML = `<header data-drag-region><button>x</button></header>`;
    const header = document.querySelector("header")!;
    header.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    header.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    header.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, detail: 1 }));
    document.querySelector("button")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    undo();
    header.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    document.body.innerHTML = "";
  });
});
