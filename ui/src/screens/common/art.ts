import type { CSSProperties } from "react";
import { cssUrl } from "../../format/cssUrl";
import { avatarGradient } from "../../format/hue";

/** The first address that is a non-empty text, if any. */
export function firstPicture(...addresses: Array<string | null | undefined>): string | null {
  for (const a of addresses) if (typeof a === "string" && a !== "") return a;
  return null;
}

/** A background of the picture at `address`, else the gradient worked out from `id`. */
export function artStyle(address: string | null, id: string): CSSProperties {
  return { backgroundImage: address !== null ? cssUrl(address) : avatarGradient(id) };
}
