import type { CSSProperties, ReactNode } from "react";
import { useFailedImage } from "../../chrome/useFailedImage";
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

export interface ArtProps {
  as?: "span" | "section" | "header";
  className: string;
  /** The picture, or null for none. */
  address: string | null;
  /** Whose gradient stands in for a missing picture. */
  id: string;
  /** The initial shown over the gradient, and the class of its own element when it has one. */
  initial?: string;
  initialClassName?: string;
  hidden?: boolean;
  children?: ReactNode;
}

/**
 * An element whose background is a title's picture. A background image tells nobody when it fails
 * to load, so a hidden image of the same address watches the load: a picture that fails shows
 * exactly what a missing one does, the gradient and the initial, until the address changes.
 */
export function Art({ as: Tag = "span", className, address, id, initial, initialClassName, hidden, children }: ArtProps) {
  const image = useFailedImage(address);
  const shown = address !== null && !image.failed ? address : null;
  return (
    <Tag className={className} aria-hidden={hidden ? "true" : undefined} style={artStyle(shown, id)}>
      {shown !== null && <img className="art-watch" src={shown} alt="" hidden onError={image.onError} />}
      {shown === null &&
        initial !== undefined &&
        (initialClassName ? <span className={initialClassName}>{initial}</span> : initial)}
      {children}
    </Tag>
  );
}
