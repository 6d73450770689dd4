import { describe, expect, it } from "vitest";
import { sampleTitle } from "../bridge/fakeData";
import type { Notice, ServiceStatus } from "../bridge/types";
import { feedItems, visibleFeed } from "./feed";

const notice = (id: string, over: Partial<Notice> = {}): Notice => ({
  id,
  title: `T${id}`,
  body: "b",
  title_id: "",
  level: "info",
  from: null,
  until: null,
  created_at: null,
  ...over,
});
const status = (title_id: string, state: string, updated_at: string | null = null): ServiceStatus => ({
  title_id,
  state,
  message: "m",
  updated_at,
});
const titles = [sampleTitle("alpha", { name: "Alpha" })];

describe("feedItems", () => {
  it("makes status and notice items as the feed says", () => {
    const items = feedItems(
      { notices: [notice("n1", { level: "warning", title_id: "alpha", from: "2026-01-02", until: "x" })], statuses: [status("", "down")] },
      titles,
    );
    expect(items).toEqual([
      { key: "status:", level: "outage", titleId: "", scope: "Vexo Games", heading: "Not available right now", body: "m", at: null },
      {
        key: "notice:n1",
        id: "n1",
        level: "warning",
        titleId: "alpha",
        scope: "Alpha",
        heading: "Tn1",
        body: "b",
        at: "2026-01-02",
        until: "x",
      },
    ]);
  });

  it.each([
    { level: "alert", item: "alert" },
    { level: "warning", item: "warning" },
    { level: "info", item: "info" },
    { level: "", item: "info" },
    { level: "ALERT", item: "info" },
  ])("notice level $level is $item", ({ level, item }) => {
    expect(feedItems({ notices: [notice("n", { level })], statuses: [] }, [])[0]!.level).toBe(item);
  });

  it("a status other than down is degraded; an unknown title's scope is its id", () => {
    const [item] = feedItems({ notices: [], statuses: [status("zeta", "slow")] }, titles);
    expect(item).toMatchObject({ level: "degraded", heading: "Having problems", scope: "zeta" });
  });

  it("sorts by level, then by time, latest first, items without a time last, equal ones in order", () => {
    const feed = {
      statuses: [status("alpha", "slow", "2026-01-01")],
      notices: [
        notice("a", { level: "info", created_at: "2026-01-03" }),
        notice("b", { level: "info" }),
        notice("c", { level: "info", from: "2026-01-05", created_at: "2026-01-01" }),
        notice("d", { level: "alert" }),
        notice("e", { level: "info" }),
      ],
    };
    expect(feedItems(feed, titles).map((i) => i.key)).toEqual([
      "notice:d",
      "status:alpha",
      "notice:c",
      "notice:a",
      "notice:b",
      "notice:e",
    ]);
  });

  it("for one title keeps its entries and the launcher-wide ones", () => {
    const feed = { notices: [notice("x", { title_id: "beta" }), notice("y", { title_id: "alpha" }), notice("z")], statuses: [] };
    expect(feedItems(feed, titles, "alpha").map((i) => i.key)).toEqual(["notice:y", "notice:z"]);
    expect(feedItems(feed, titles)).toHaveLength(3);
  });

  it("dismissed notices leave the feed; statuses stay", () => {
    const feed = { notices: [notice("x"), notice("y")], statuses: [status("", "down")] };
    expect(visibleFeed(feed, ["x"])).toEqual({ notices: [notice("y")], statuses: [status("", "down")] });
  });
});
