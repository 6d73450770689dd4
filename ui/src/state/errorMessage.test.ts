import { describe, expect, it } from "vitest";
import { errorMessage } from "./errorMessage";

describe("errorMessage", () => {
  it.each([
    { name: "a text is shown unchanged", failure: "read /x: No such file", text: "read /x: No such file" },
    { name: "an empty text stays empty", failure: "", text: "" },
    { name: "an error object gives its message", failure: new Error("the bridge is gone"), text: "the bridge is gone" },
    { name: "a type error too", failure: new TypeError("bad"), text: "bad" },
    { name: "a number its plain text", failure: 42, text: "42" },
    { name: "null its plain text", failure: null, text: "null" },
    { name: "undefined its plain text", failure: undefined, text: "undefined" },
    { name: "an object its plain text", failure: { code: 1 }, text: "[object Object]" },
  ])("$name", ({ failure, text }) => {
    expect(errorMessage(failure)).toBe(text);
  });
});
