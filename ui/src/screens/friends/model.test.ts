import { describe, expect, it } from "vitest";
import { sampleTitle } from "../../bridge/fakeData";
import { activityText, conversationOrder, groupFriends, isJoinable, lastMessages, parseNameTag, partyText } from "./model";
import { friend } from "./testData";

const titles = [sampleTitle("ember", { name: "Ember" }), sampleTitle("twin", { name: "Ember" })];

describe("grouping and search", () => {
  const list = [
    friend("kes", { game_id: "Kestrel#A1B2", title: "ember" }),
    friend("off", { online: false, title: "ember" }),
    friend("lau"),
    friend("unk", { title: "nowhere" }),
    friend("two", { title: "twin" }),
    friend("emb", { title: "ember" }),
  ];

  it("groups by game in order of first member, then the launcher, then offline", () => {
    const groups = groupFriends(list, "", titles);
    expect(groups.map((g) => [g.label, g.members.map((m) => m.id)])).toEqual([
      ["Ember", ["kes", "emb"]],
      ["nowhere", ["unk"]],
      ["Ember", ["two"]],
      ["In the launcher", ["lau"]],
      ["Offline", ["off"]],
    ]);
  });

  it.each(["kes", "  KES  ", "a1b2"])("a search for %j matches game ids, case ignored", (q) => {
    const ids = groupFriends(list, q, titles).flatMap((g) => g.members.map((m) => m.id));
    expect(ids).toContain("kes");
    if (q.trim().toLowerCase() === "kes") expect(ids).toEqual(["kes"]);
  });
});

describe("parties, activities and joining", () => {
  it.each([
    [undefined, ""],
    [{ size: 1, max: 4 }, ""],
    [{ size: 0, max: 0 }, ""],
    [{ size: 3, max: 0 }, "3"],
    [{ size: 3, max: 4 }, "3/4"],
  ])("party %j gives %j", (party, text) => expect(partyText(party ? { party } : undefined)).toBe(text));

  it.each([
    [{ mode: " Ranked ", location: "Harbour" }, "Ranked · Harbour"],
    [{ mode: "", location: "Harbour", progress: { type: "custom", value: "Wave 3" } }, "Harbour · Wave 3"],
    [{ progress: { type: "custom", value: "Wave 3" } }, "Wave 3"],
    [{}, ""],
  ])("activity %j reads %j", (activity, text) => expect(activityText(activity)).toBe(text));

  const party = { size: 2, max: 4, join: "secret", actions: ["join"] };
  it.each([
    [{ title: "ember", activity: { party } }, true],
    [{ title: "ember", online: false, activity: { party } }, false],
    [{ title: "", activity: { party } }, false],
    [{ title: "ember", activity: { party: { ...party, join: "" } } }, false],
    [{ title: "ember", activity: { party: { ...party, actions: ["spectate"] } } }, false],
    [{ title: "ember", activity: { party: { ...party, actions: undefined } } }, false],
    [{ title: "ember" }, false],
  ])("joinable %j: %s", (over, joinable) => expect(isJoinable(friend("x", over))).toBe(joinable));
});

describe("names and tags", () => {
  it.each([
    ["Kestrel#A1B2", { name: "Kestrel", tag: "A1B2" }],
    ["  Kestrel  #  A1B2 ", { name: "Kestrel", tag: "A1B2" }],
    ["Two Words#x", { name: "Two Words", tag: "x" }],
    ["Kestrel", null],
    ["  #A1B2", null],
    ["Kestrel#  ", null],
    ["a#b#c", null],
    ["", null],
  ])("%j gives %j", (input, parsed) => expect(parseNameTag(input)).toEqual(parsed));
});

describe("conversations", () => {
  const m = (id: string, from: string, to: string, sent_at: string) => ({ id, from_id: from, to_id: to, body: id, sent_at });
  it("takes the first message per counterpart and orders latest first, ties in friends' order", () => {
    const last = lastMessages(
      [
        m("1", "me", "b", "2026-01-03"),
        m("2", "a", "me", "2026-01-02"),
        m("3", "b", "me", "2026-01-01"),
        m("4", "c", "me", "2026-01-03"),
        m("5", "", "me", "2026-01-04"),
      ],
      "me",
    );
    expect([...last].map(([k, v]) => [k, v.id])).toEqual([
      ["b", "1"],
      ["a", "2"],
      ["c", "4"],
    ]);
    const order = conversationOrder([friend("a"), friend("c"), friend("b"), friend("z")], last).map((f) => f.id);
    expect(order).toEqual(["c", "b", "a"]);
  });
});
