/** A hue from 0 to 359 worked out from a text, the same on every run. */
export function hueOf(text: string): number {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

/** The gradient behind a title or a person without a picture, as a CSS background image. */
export function avatarGradient(id: string): string {
  const h = hueOf(id);
  return `linear-gradient(150deg, hsl(${h} 42% 26%), hsl(${(h + 40) % 360} 38% 14%))`;
}
