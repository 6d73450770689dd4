/** The host (and a non-default port) of an address; the whole text when it is not an address. */
export function hostOf(address: string): string {
  try {
    const host = new URL(address).host;
    return host === "" ? address : host;
  } catch {
    return address;
  }
}
