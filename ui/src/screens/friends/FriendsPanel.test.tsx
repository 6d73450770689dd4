import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { samplePlayer, sampleTitle, signedIn } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { AccountState, FriendsState } from "../../bridge/types";
import { FriendsPanel, type FriendsPanelProps } from "./FriendsPanel";
import { FriendsReopen } from "./Reopen";
import { friend, friendsState, request } from "./testData";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(
    new FakeShell({
      accept_request: () => null,
      decline_request: () => null,
      withdraw_request: () => null,
      join_friend: () => Promise.reject("kes is not in a game"),
      remove_friend: () => null,
      conversation: () => [],
    }),
  );
});
afterEach(() => vi.useRealTimers());

const titles = [sampleTitle("ember", { name: "Ember Rising" })];
const party = { size: 3, max: 4, join: "secret", actions: ["join"] };

function panel(friends: FriendsState, over: Partial<FriendsPanelProps> = {}) {
  const props: FriendsPanelProps = {
    account: signedIn(samplePlayer({ id: "me" })),
    friends,
    titles,
    onChatOpen: vi.fn(),
    onCollapse: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
  const view = render(<FriendsPanel {...props} />);
  return { props, view, update: (next: FriendsState, account: AccountState = props.account) => view.rerender(<FriendsPanel {...props} friends={next} account={account} />) };
}

describe("the own header and the tabs", () => {
  it("shows the player, Online, and hides the panel", async () => {
    const { props } = panel(friendsState({ connected: false }));
    const me = document.querySelector(".me")!;
    expect(me.querySelector(".me-name")!.textContent).toBe("Nightjar#2041");
    expect(me.querySelector(".me-name")!.getAttribute("title")).toBe("Nightjar#2041");
    expect(me.querySelector(".me-state")!.textContent).toBe("Online");
    expect(me.querySelector(".friend-dot.on")).not.toBeNull();
    expect(screen.getByText("Reconnecting…")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Hide the friends panel" }));
    expect(props.onCollapse).toHaveBeenCalled();
  });

  it("leaves the header out without a player", () => {
    panel(friendsState(), { account: { ...signedIn(), player: null } });
    expect(document.querySelector(".me")).toBeNull();
  });

  it("labels and badges the tabs uncapped", () => {
    panel(friendsState({ unread: { a: 7, stranger: 5 }, incoming: [request("r1", "Ann")], outgoing: [request("r2", "Bo")] }));
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.getAttribute("aria-label"))).toEqual(["Friends", "Conversations (12 unread)", "Add a friend (2 waiting)"]);
    expect(tabs.map((t) => t.querySelector(".friends-badge")?.textContent ?? null)).toEqual([null, "12", "2"]);
    expect(tabs[0]!.className).toBe("tab friends-tab on");
    expect(tabs[1]!.getAttribute("title")).toBe("Conversations (12 unread)");
    expect(tabs[0]!.querySelector("path")!.getAttribute("d")).toBe("M3 5h12M3 9h12M3 13h8");
  });
});

describe("the friends list", () => {
  const list = [
    friend("kes", { gamename: "Kestrel", game_id: "Kestrel#A1B2", title: "ember", activity: { mode: "Ranked", location: "Harbour", party } }),
    friend("unk", { title: "elsewhere" }),
    friend("lau"),
    friend("off", { online: false, title: "ember" }),
  ];

  it("groups, labels and offers Join and remove", async () => {
    const { props } = panel(friendsState({ friends: list }));
    const groups = [...document.querySelectorAll(".friends-group h4")].map((h) => h.textContent);
    expect(groups).toEqual(["Ember Rising1", "elsewhere1", "In the launcher1", "Offline1"]);
    const kes = document.querySelector(".friend")!;
    expect(kes.querySelector(".friend-state")!.textContent).toBe("Ember Rising");
    expect(kes.querySelector(".friend-doing-text")!.textContent).toBe("Ranked · Harbour");
    expect(kes.querySelector(".friend-party")!.textContent).toBe("3/4");
    const off = [...document.querySelectorAll(".friend")].at(-1)!;
    expect(off.className).toBe("friend away");
    expect(off.querySelector(".friend-state")!.textContent).toBe("Ember Rising");
    expect(screen.getAllByRole("button", { name: "Join" })).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Join" }));
    await act(async () => {});
    expect(shell.callsOf("join_friend")[0]!.args).toEqual({ id: "kes" });
    expect(props.onError).toHaveBeenCalledWith("kes is not in a game");
    await userEvent.click(screen.getByRole("button", { name: "Remove Kestrel#A1B2" }));
    expect(shell.callsOf("remove_friend")[0]!.args).toEqual({ id: "kes" });
  });

  it("searches, and says so when nobody matches or nobody is there", async () => {
    const { update } = panel(friendsState({ friends: list }));
    const user = userEvent.setup();
    await user.type(screen.getByRole("textbox", { name: "Search friends" }), "  KES ");
    expect(document.querySelectorAll(".friend")).toHaveLength(1);
    await user.type(screen.getByRole("textbox", { name: "Search friends" }), "zz");
    expect(document.querySelector(".friends-empty")!.textContent).toBe("Nobody matches “KES zz”.");
    update(friendsState());
    expect(document.querySelector(".friends-empty")!.textContent).toBe(
      "Nobody yet. Add somebody by their name and tag — the four characters after the #.",
    );
  });

  it("waits behind a spinner, not \"Nobody yet\", until the first list has arrived", async () => {
    const { view, props } = panel(friendsState({ connected: false }), { loading: true });
    const waiting = () => document.querySelector(".friends-scroll .friends-empty[aria-busy='true'] .spinner");
    expect(waiting()).not.toBeNull();
    expect(screen.queryByText(/Nobody yet/)).toBeNull();
    for (const tab of ["Conversations", "Add a friend"]) {
      await userEvent.click(screen.getByRole("tab", { name: tab }));
      expect(waiting(), tab).not.toBeNull();
    }
    expect(screen.getByRole("textbox", { name: "Name and tag" })).toBeTruthy();
    await userEvent.click(screen.getByRole("tab", { name: "Friends" }));
    view.rerender(<FriendsPanel {...props} friends={friendsState()} loading={false} />);
    expect(waiting()).toBeNull();
    expect(document.querySelector(".friends-empty")!.textContent).toMatch(/^Nobody yet/);
  });

  it("counts a start time on every second", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T12:00:00Z"), shouldAdvanceTime: true });
    const started = new Date(Date.now() - (75 * 60 + 3) * 1000).toISOString();
    panel(friendsState({ friends: [friend("k", { title: "ember", activity: { progress: { type: "start_time", value: started } } })] }));
    expect(document.querySelector(".friend-doing-text")!.textContent).toBe("75:03");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(document.querySelector(".friend-doing-text")!.textContent).toBe("75:04");
  });
});

describe("conversations", () => {
  const friends = [friend("ann"), friend("bo")];
  const conversations = [
    { id: "m3", from_id: "me", to_id: "bo", body: "see you", sent_at: new Date(Date.now() - 90_000).toISOString() },
    { id: "m2", from_id: "ann", to_id: "me", body: "hi", sent_at: new Date(Date.now() - 7_200_000).toISOString() },
    { id: "m1", from_id: "zed", to_id: "me", body: "who?", sent_at: new Date().toISOString() },
  ];

  it("lists the last message per friend, latest first, with counts capped", async () => {
    panel(friendsState({ friends, conversations, unread: { ann: 10, zed: 1 } }));
    await userEvent.click(screen.getByRole("tab", { name: "Conversations (11 unread)" }));
    const rows = [...document.querySelectorAll(".conversation")];
    expect(rows.map((r) => r.className)).toEqual(["conversation", "conversation unread"]);
    expect(rows[0]!.querySelector(".conversation-last")!.textContent).toBe("You: see you");
    expect(rows[0]!.querySelector(".conversation-when")!.textContent).toBe("1m");
    const count = rows[1]!.querySelector(".conversation-count")!;
    expect([count.textContent, count.getAttribute("aria-label")]).toEqual(["9+", "10 unread"]);
    expect(screen.queryByText("who?")).toBeNull();
  });

  it("says when there is nothing recent", async () => {
    panel(friendsState({ friends }));
    await userEvent.click(screen.getByRole("tab", { name: "Conversations" }));
    expect(screen.getByText("Nothing recent. Pick somebody from the friends list to start.")).toBeTruthy();
  });
});

describe("requests and the add form", () => {
  it("accepts, declines and withdraws", async () => {
    panel(friendsState({ incoming: [request("in1", "Ann")], outgoing: [request("out1", "Bo")] }));
    await userEvent.click(screen.getByRole("tab", { name: "Add a friend (2 waiting)" }));
    expect(screen.getByRole("heading", { name: "Wants to be friends" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Asked" })).toBeTruthy();
    expect(document.querySelectorAll(".request .friend-dot")).toHaveLength(0);
    expect(document.querySelector(".request-name.dim")!.textContent).toBe("Bo#0001");
    await userEvent.click(screen.getByRole("button", { name: "Accept" }));
    await userEvent.click(screen.getByRole("button", { name: "No" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(shell.calls.filter((c) => c.cmd.endsWith("_request")).map((c) => [c.cmd, c.args.id])).toEqual([
      ["accept_request", "in1"],
      ["decline_request", "in1"],
      ["withdraw_request", "out1"],
    ]);
  });

  it("adds a friend: focus, parse, the spinner, the note, and Escape back to Friends", async () => {
    const held = shell.hold("add_friend");
    panel(friendsState());
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: "Add a friend" }));
    expect(screen.getByText("Nothing waiting.")).toBeTruthy();
    const input = screen.getByRole("textbox", { name: "Name and tag" }) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute("placeholder")).toBe("Kestrel#A1B2");
    expect(input.getAttribute("spellcheck")).toBe("false");
    const add = () => document.querySelector(".add-friend button") as HTMLButtonElement;
    expect(add().disabled).toBe(true);
    expect(add().title).toBe("A name and a tag, like Kestrel#A1B2");
    expect(document.querySelector(".add-friend-note")!.textContent).toBe("Their name and the four characters after the #.");
    await user.type(input, " kestrel # a1b2 ");
    expect(add().disabled).toBe(false);
    expect(add().hasAttribute("title")).toBe(false);
    await user.keyboard("{Enter}");
    expect(add().disabled).toBe(true);
    expect(add().querySelector(".spinner.tiny")).not.toBeNull();
    await user.keyboard("{Enter}");
    expect(shell.callsOf("add_friend").map((c) => c.args)).toEqual([{ gamename: "kestrel", gametag: "a1b2" }]);
    await act(async () => held.resolve({ accepted: true, person: { id: "k", gamename: "Kestrel", gametag: "A1B2", avatar_url: "" } }));
    expect(screen.getByRole("status").textContent).toBe("You and Kestrel#A1B2 are now friends.");
    expect(input.value).toBe("");
    expect(document.activeElement).toBe(input);
    await user.type(input, "x");
    expect(screen.queryByRole("status")).toBeNull();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("tab", { name: "Friends" }).getAttribute("aria-selected")).toBe("true");
  });

  it("shows Asked for a request, and a failure in the form, cleared by typing", async () => {
    shell.on("add_friend", () => ({ accepted: false, person: { id: "k", gamename: "Kes", gametag: "X", avatar_url: "" } }));
    panel(friendsState());
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: "Add a friend" }));
    const input = screen.getByRole("textbox", { name: "Name and tag" });
    await user.type(input, "kes#x{Enter}");
    expect(screen.getByRole("status").textContent).toBe("Asked Kes#X.");
    shell.on("add_friend", () => Promise.reject("nobody is called that"));
    await user.type(input, "nobody#0000{Enter}");
    expect(screen.getByRole("alert").textContent).toBe("nobody is called that");
    expect(screen.getByRole("alert").className).toBe("add-friend-note bad");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect((input as HTMLInputElement).value).toBe("nobody#0000");
    await user.type(input, "1");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(input.getAttribute("aria-invalid")).toBe("false");
  });
});

describe("the open chat", () => {
  it("reports null at first, null then the id on each choice, and null when the friend leaves", async () => {
    const friends = [friend("ann"), friend("bo")];
    const { props, update, view } = panel(friendsState({ friends }));
    const report = props.onChatOpen as ReturnType<typeof vi.fn>;
    expect(report.mock.calls).toEqual([[null]]);
    await userEvent.click(within(document.querySelectorAll(".friend")[0] as HTMLElement).getByTitle("Send a message"));
    expect(screen.getByRole("region", { name: "Chat with Ann#A1B2" })).toBeTruthy();
    await userEvent.click(within(document.querySelectorAll(".friend")[1] as HTMLElement).getByTitle("Send a message"));
    expect(report.mock.calls).toEqual([[null], [null], ["ann"], [null], ["bo"]]);
    update(friendsState({ friends: [friends[0]!] }));
    await act(async () => {});
    expect(screen.queryByRole("region")).toBeNull();
    expect(report.mock.calls.at(-1)).toEqual([null]);
    view.unmount();
    expect(report.mock.calls.at(-1)).toEqual([null]);
  });
});

describe("the reopen button", () => {
  it.each([
    [0, "Show the friends panel", "Show the friends panel", null],
    [3, "Show the friends panel (3 unread)", "Show the friends panel, 3 unread", "3"],
    [10, "Show the friends panel (10 unread)", "Show the friends panel, 10 unread", "9+"],
  ])("with %s unread", async (n, title, label, badge) => {
    const onOpen = vi.fn();
    render(<FriendsReopen unread={n} onOpen={onOpen} />);
    const b = screen.getByRole("button", { name: label });
    expect(b.title).toBe(title);
    expect(b.querySelector(".friends-badge.on-reopen")?.textContent ?? null).toBe(badge);
    await userEvent.click(b);
    expect(onOpen).toHaveBeenCalled();
  });
});
