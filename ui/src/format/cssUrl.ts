/**
 * An image address as a CSS `url("…")` value for an inline background image. The address goes into
 * a quoted CSS string with its quotes, backslashes and control characters escaped, so an address
 * from the service or a friend can never end the string and add CSS of its own.
 */
export function cssUrl(address: string): string {
  let out = "";
  for (const ch of address) {
    const code = ch.codePointAt(0)!;
    if (ch === '"' || ch === "\\") out += `\\${ch}`;
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(16)} `;
    else out += ch;
  }
  return `url("${out}")`;
}
