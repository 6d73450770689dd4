import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { sampleTitle } from "../../bridge/fakeData";
import type { Notices } from "../../bridge/types";
import { feedItems } from "../../state/feed";
import { FeedList } from "./FeedList";
import { StatusDrawer } from "./StatusDrawer";

const today = new Date();
today.setHours(8, 30, 0, 0);
const feed: Notices = {
  notices: [
    { id: "a", title: "Alert one", body: "Read this.", title_id: "", level: "alert", from: null, until: null, created_at: null },
    { id: "w", title: "Maintenance", body: "", title_id: "alpha", level: "warning", from: today.toISOString(), until: "2026-03-04T10:00:00Z", created_at: null },
    { id: "", title: "No id", body: "", title_id: "ghost", level: "", from: null, until: null, created_at: null },
  ],
  statuses: [
    { title_id: "", state: "down", message: "Sign-in is down.", updated_at: null },
    { title_id: "alpha", state: "slow", message: "", updated_at: null },
  ],
};
const items = feedItems(feed, [sampleTitle("alpha", { name: "Alpha" })]);

describe("the feed list", () => {
  it("shows each level's chip, glyph, scope, heading, times and body", () => {
    render(<FeedList items={items} onDismiss={() => {}} />);
    const entries = [...document.querySelectorAll(".feed-item")];
    expect(entries.map((e) => e.className)).toEqual([
      "feed-item level-outage",
      "feed-item level-alert",
      "feed-item level-degraded",
      "feed-item level-warning",
      "feed-item level-info",
    ]);
    expect(entries.map((e) => e.querySelector(".feed-chip")!.textContent)).toEqual(["Outage", "Alert", "Degraded", "Warning", "Info"]);
    expect(entries.map((e) => e.querySelector(".feed-scope")!.textContent)).toEqual(["Vexo Games", "Vexo Games", "Alpha", "Alpha", "ghost"]);
    expect(entries.map((e) => e.querySelector(".feed-heading")!.textContent)).toEqual([
      "Not available right now",
      "Alert one",
      "Having problems",
      "Maintenance",
      "No id",
    ]);
    expect(entries[4]!.querySelector(".feed-glyph circle")).not.toBeNull();
    expect(entries[0]!.querySelector(".feed-glyph path")!.getAttribute("d")).toBe("M6 1l5 9.2H1z");
    const when = entries[3]!.querySelector(".feed-when")!;
    expect(when.textContent).toMatch(/^Today, .+ · until .+, /);
    expect(when.querySelector(".feed-until")).not.toBeNull();
    expect(entries[0]!.querySelector(".feed-when")!.textContent).toBe("");
    expect(entries[0]!.querySelector(".feed-body")!.textContent).toBe("Sign-in is down.");
    expect(entries[2]!.querySelector(".feed-body")).toBeNull();
    // Only notices with an id can be dismissed.
    expect(entries.map((e) => e.querySelector(".feed-close") !== null)).toEqual([false, true, false, true, false]);
  });

  it("shows the empty text with no items", () => {
    render(<FeedList items={[]} />);
    expect(document.querySelector(".feed-empty")!.textContent).toBe("Nothing to report. Everything is up.");
  });
});

describe("the status drawer", () => {
  it("is a dialog named Status that dismisses notices", async () => {
    const onDismiss = vi.fn();
    render(<StatusDrawer items={items} onClose={() => {}} onDismiss={onDismiss} />);
    const drawer = screen.getByRole("dialog", { name: "Status" });
    expect(drawer.getAttribute("aria-modal")).toBe("true");
    await userEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[1]!);
    expect(onDismiss).toHaveBeenCalledWith("w");
  });

  it("closes on its button, on Escape anywhere, and on a press on the backdrop but not inside", async () => {
    const onClose = vi.fn();
    render(<StatusDrawer items={[]} onClose={onClose} onDismiss={() => {}} />);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".drawer-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(2);
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(screen.getByText("Nothing to report. Everything is up.")).toBeTruthy();
  });
});
