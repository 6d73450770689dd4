import { describe, expect, it } from "vitest";
import { formatBytes, formatRate, formatTimeLeft, percentOf } from "./bytes";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [1023, "1023 B"],
    [1023.5, "1024 B"],
    [1024, "1.0 KiB"],
    [1280, "1.3 KiB"],
    [1_048_575, "1024.0 KiB"],
    [1_048_576, "1.0 MiB"],
    [5 * 1024 ** 3, "5.0 GiB"],
    [2 ** 50, "1024.0 TiB"],
  ])("%s gives %s", (count, text) => expect(formatBytes(count)).toBe(text));
});

describe("formatRate", () => {
  it.each([
    [0, ""],
    [-1, ""],
    [Number.NaN, ""],
    [2048, "2.0 KiB/s"],
  ])("%s gives %j", (rate, text) => expect(formatRate(rate)).toBe(text));
});

describe("formatTimeLeft at 100 bytes per second", () => {
  it.each([
    [5_900, "59s left"],
    [6_000, "1 min left"],
    [9_000, "2 min left"],
    [360_000, "1h 0m left"],
    [366_000, "1h 1m left"],
    [40, "0s left"],
  ])("%s bytes left give %s", (left, text) => expect(formatTimeLeft(0, left, 100)).toBe(text));

  it("is empty when done, or without a speed", () => {
    expect(formatTimeLeft(500, 500, 100)).toBe("");
    expect(formatTimeLeft(600, 500, 100)).toBe("");
    expect(formatTimeLeft(0, 500, 0)).toBe("");
    expect(formatTimeLeft(0, 500, -3)).toBe("");
  });
});

describe("percentOf", () => {
  it.each([
    [10, 0, 0],
    [10, -1, 0],
    [50, 200, 25],
    [300, 200, 100],
    [-5, 200, 0],
    [3, 8, 37.5],
  ])("%s of %s is %s", (done, total, p) => expect(percentOf(done, total)).toBe(p));
});
