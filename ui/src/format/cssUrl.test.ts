import { describe, expect, it } from "vitest";
import { cssUrl } from "./cssUrl";

describe("cssUrl", () => {
  it.each([
    { address: "https://content.vexo.example/a/cover.png", css: 'url("https://content.vexo.example/a/cover.png")' },
    { address: 'https://x.example/a"b', css: 'url("https://x.example/a\\"b")' },
    { address: "https://x.example/a\\b", css: 'url("https://x.example/a\\\\b")' },
    { address: "https://x.example/a\nb", css: 'url("https://x.example/a\\a b")' },
    { address: "https://x.example/a)b(c", css: 'url("https://x.example/a)b(c")' },
    { address: "", css: 'url("")' },
  ])("$address", ({ address, css }) => {
    expect(cssUrl(address)).toBe(css);
  });

  it.each([
    'https://x.example/a.png"), url("https://elsewhere.example/t.png',
    "https://x.example/a.png\\\"); color: red; --x: (\"",
    "https://x.example/\u0000\u001f\u007f\r\n\f",
  ])("an address that tries to end the string stays inside it: %s", (address) => {
    const css = cssUrl(address);
    const inner = css.slice('url("'.length, -'")'.length);
    // Read the CSS string back: every quote and backslash must come escaped, no raw control character.
    let read = "";
    for (let i = 0; i < inner.length; i++) {
      const ch = inner[i]!;
      expect(ch === '"' || ch.charCodeAt(0) < 0x20 || ch.charCodeAt(0) === 0x7f).toBe(false);
      if (ch !== "\\") {
        read += ch;
        continue;
      }
      const hex = /^[0-9a-f]{1,6} /.exec(inner.slice(i + 1));
      if (hex) {
        read += String.fromCodePoint(parseInt(hex[0], 16));
        i += hex[0].length;
      } else {
        read += inner[++i];
      }
    }
    expect(read).toBe(address);
  });
});
