import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { sampleSnapshot, sampleTitle } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { ChatMessage } from "../../bridge/types";
import { Root } from "../../Root";
import { RootController } from "../../state/controller";
import { friend, friendsState } from "../friends/testData";
import { ChatDock } from "./ChatDock";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ refresh_library: () => null, notices: () => ({ notices: [], statuses: [] }), set_open_chat: () => null }));
});

const ann = friend("ann", { title: "ember" });
const msg = (id: string, from: string, to: string, body = id): ChatMessage => ({ id, from_id: from, to_id: to, body, sent_at: "2026-12-16T10:00:00Z" });
const settle = () => act(async () => {});

function dock(onError = vi.fn()) {
  render(<ChatDock friend={ann} titles={[sampleTitle("ember", { name: "Ember" })]} onClose={() => {}} onError={onError} />);
  return onError;
}

describe("the chat dock", () => {
  it("loads with a spinner, shows the bubbles, and appends whispers of this chat only, once each", async () => {
    const held = shell.hold("conversation");
    dock();
    expect(screen.getByRole("region", { name: "Chat with Ann#A1B2" })).toBeTruthy();
    expect(document.querySelector(".chat-state")!.textContent).toBe("Ember");
    expect(document.querySelector(".chat-empty .spinner.tiny")).not.toBeNull();
    expect(shell.callsOf("conversation")[0]!.args).toEqual({ id: "ann" });
    // A whisper before the list has loaded waits for it.
    await act(async () => shell.emit("chat", msg("m3", "ann", "me")));
    await act(async () => held.resolve([msg("m1", "ann", "me"), msg("m2", "me", "ann")]));
    const bubbles = () => [...document.querySelectorAll(".bubble")].map((b) => [b.className, b.textContent]);
    expect(bubbles()).toEqual([
      ["bubble theirs", "m1"],
      ["bubble mine", "m2"],
      ["bubble theirs", "m3"],
    ]);
    await act(async () => shell.emit("chat", msg("m3", "ann", "me")));
    await act(async () => shell.emit("chat", msg("x", "bo", "me")));
    await act(async () => shell.emit("chat", msg("m4", "me", "ann")));
    expect(bubbles().map((b) => b[1])).toEqual(["m1", "m2", "m3", "m4"]);
    expect(document.querySelector(".bubble")!.getAttribute("title")).not.toBe("");
  });

  it("sends the trimmed text once, and an echo of it shows once", async () => {
    shell.on("conversation", () => []);
    const sent = shell.hold("send_message");
    dock();
    await settle();
    expect(screen.getByText("Nothing here yet. Say something.")).toBeTruthy();
    const input = screen.getByPlaceholderText("Message Ann") as HTMLInputElement;
    expect(input.maxLength).toBe(2000);
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    const user = userEvent.setup();
    await user.type(input, "   ");
    expect(send.disabled).toBe(true);
    await user.keyboard("{Enter}");
    expect(shell.callsOf("send_message")).toHaveLength(0);
    await user.type(input, " hello {Enter}");
    expect(input.value).toBe("");
    expect(shell.callsOf("send_message")[0]!.args).toEqual({ id: "ann", body: "hello" });
    await act(async () => shell.emit("chat", msg("s1", "me", "ann", "hello")));
    await act(async () => sent.resolve(msg("s1", "me", "ann", "hello")));
    expect(document.querySelectorAll(".bubble")).toHaveLength(1);
  });

  it("puts a failed text back in place of what was typed since, and reports it", async () => {
    shell.on("conversation", () => []);
    const sent = shell.hold("send_message");
    const onError = dock();
    await settle();
    const input = screen.getByPlaceholderText("Message Ann") as HTMLInputElement;
    const user = userEvent.setup();
    await user.type(input, "first{Enter}");
    await user.type(input, "second");
    await act(async () => sent.reject("sign in first"));
    expect(input.value).toBe("first");
    expect(onError).toHaveBeenCalledWith("sign in first");
    expect(document.querySelectorAll(".bubble")).toHaveLength(0);
  });

  it("a failed load gives an empty log and a toast", async () => {
    shell.on("conversation", () => Promise.reject("sign in first"));
    const onError = dock();
    await settle();
    expect(screen.getByText("Nothing here yet. Say something.")).toBeTruthy();
    expect(onError).toHaveBeenCalledWith("sign in first");
  });
});

describe("the chat toast", () => {
  async function mount(friendsShown: boolean) {
    const root = new RootController();
    shell.on("snapshot", () => sampleSnapshot({ friends: friendsState({ friends: [ann] }) }));
    shell.on("conversation", () => []);
    root.start();
    render(<Root controller={root} />);
    await settle();
    if (!friendsShown) await act(async () => root.setFlag("friendsShown", false));
    return root;
  }
  const toastBodies = () => [...document.querySelectorAll(".toast-body")].map((t) => t.textContent);

  it("comes for a whisper while the panel is hidden, one at a time, and Open shows the panel", async () => {
    const root = await mount(false);
    await act(async () => shell.emit("chat", msg("1", "ann", "p-1", "are you there")));
    expect(toastBodies()).toEqual(["Ann: are you there"]);
    await act(async () => shell.emit("chat", msg("2", "stranger", "p-1", "hey")));
    expect(toastBodies()).toEqual(["A friend: hey"]);
    await act(async () => shell.emit("chat", msg("3", "p-1", "ann", "from a game")));
    expect(toastBodies()).toEqual(["A friend: hey"]);
    await userEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(document.querySelector("aside.friends")).not.toBeNull();
    expect(screen.getByRole("tab", { name: "Friends" }).getAttribute("aria-selected")).toBe("true");
    expect(document.querySelector(".chat-dock")).toBeNull();
    root.stop();
  });

  it("stays away while the panel is shown", async () => {
    const root = await mount(true);
    await act(async () => shell.emit("chat", msg("1", "ann", "p-1", "hi")));
    expect(toastBodies()).toEqual([]);
    root.stop();
  });
});
