import { describe, expect, it } from "vitest";
import { feedTime, formatCountdown, minutesSeconds, progressTimer, relativeTime } from "./time";

const NOW = Date.parse("2026-12-16T12:00:00.750Z");
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe("formatCountdown", () => {
  it.each([
    [65, "1:05"],
    [600, "10:00"],
    [3725, "62:05"],
    [125, "2:05"],
    [0, "0:00"],
    [-40, "0:00"],
  ])("a deadline %s s ahead gives %s", (ahead, text) =>
    expect(formatCountdown(Math.floor(NOW / 1000) + ahead, NOW)).toBe(text),
  );
});

describe("minutesSeconds", () => {
  it.each([
    [0, "0:00"],
    [4503, "75:03"],
    [-3, "0:00"],
  ])("%s s read %s", (s, text) => expect(minutesSeconds(s)).toBe(text));
});

describe("relativeTime", () => {
  it.each([
    [59, "now"],
    [60, "1m"],
    [90, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [7200, "2h"],
    [86399, "23h"],
    [86400, "1d"],
    [-300, "now"],
  ])("%s s ago gives %s", (s, text) => expect(relativeTime(ago(s), NOW)).toBe(text));

  it("gives nothing for a text that is not a time", () => {
    expect(relativeTime("yesterday-ish", NOW)).toBe("");
    expect(relativeTime("", NOW)).toBe("");
  });
});

describe("progressTimer", () => {
  it.each([
    [{ type: "custom", value: "Wave 7" }, "Wave 7"],
    [{ type: "start_time", value: ago(75 * 60 + 3) }, "75:03"],
    [{ type: "end_time", value: ago(5) }, "0:00 left"],
    [{ type: "end_time", value: ago(-90) }, "1:30 left"],
    [{ type: "anything", value: ago(61) }, "1:01"],
    [{ type: "start_time", value: "not a time" }, ""],
  ])("%j gives %s", (progress, text) => expect(progressTimer(progress, NOW)).toBe(text));
});

describe("feedTime", () => {
  it("writes today's times as Today and the clock time", () => {
    const at = new Date(NOW);
    at.setHours(9, 5, 0, 0);
    expect(feedTime(at.toISOString(), NOW)).toMatch(/^Today, \d\d.\d\d/);
    expect(feedTime(at.toISOString(), NOW)).toContain("05");
  });

  it("writes another day's date without its year", () => {
    const text = feedTime("2024-03-07T10:30:00Z", NOW);
    expect(text).toMatch(/7/);
    expect(text).not.toMatch(/2024/);
    expect(text).toMatch(/, \d\d.\d\d/);
  });

  it.each([null, undefined, "", "soon"])("%j gives the empty text", (stamp) => expect(feedTime(stamp, NOW)).toBe(""));
});
