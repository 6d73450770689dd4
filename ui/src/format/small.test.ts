import { describe, expect, it } from "vitest";
import { cappedCount, plural } from "./counts";
import { hostOf } from "./hostOf";
import { avatarGradient, hueOf } from "./hue";
import { initialOf } from "./initialOf";

describe("hueOf and avatarGradient", () => {
  it("gives abc the hue 234 and the empty text 0", () => {
    expect(hueOf("abc")).toBe(234);
    expect(hueOf("")).toBe(0);
    expect(avatarGradient("abc")).toBe("linear-gradient(150deg, hsl(234 42% 26%), hsl(274 38% 14%))");
    expect(avatarGradient("")).toBe("linear-gradient(150deg, hsl(0 42% 26%), hsl(40 38% 14%))");
  });

  it("takes the first UTF-16 unit of each code point", () => {
    // U+1F600 is the pair D83D DE00; only D83D (55357) counts.
    expect(hueOf("\u{1F600}")).toBe(55357 % 360);
  });
});

describe("initialOf", () => {
  it.each([
    ["  kestrel ", "K"],
    ["", "?"],
    ["   ", "?"],
    ["émile", "É"],
  ])("%j gives %s", (name, initial) => expect(initialOf(name)).toBe(initial));
});

describe("counts", () => {
  it.each([
    [0, "0"],
    [9, "9"],
    [10, "9+"],
    [250, "9+"],
  ])("capped %s is %s", (n, text) => expect(cappedCount(n)).toBe(text));

  it("says one or many", () => {
    expect(plural(1, "status update", "status updates")).toBe("1 status update");
    expect(plural(3, "status update", "status updates")).toBe("3 status updates");
    expect(plural(0, "game", "games")).toBe("0 games");
  });
});

describe("hostOf", () => {
  it.each([
    ["https://vexo.example/device?code=AB12", "vexo.example"],
    ["https://vexo.example:8443/device", "vexo.example:8443"],
    ["https://vexo.example:443/device", "vexo.example"],
    ["vexo.example/device", "vexo.example/device"],
    ["", ""],
  ])("%j gives %j", (address, host) => expect(hostOf(address)).toBe(host));
});
