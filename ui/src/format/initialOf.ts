/** The first character (UTF-16 unit) of the trimmed name, upper case; "?" when nothing is left. */
export function initialOf(name: string): string {
  const trimmed = name.trim();
  return trimmed === "" ? "?" : trimmed.charAt(0).toUpperCase();
}
