function round(n: number): string {
  // Plain decimal results, without binary noise (837.16, not 837.1600000000001).
  return String(Math.round(n * 1e6) / 1e6);
}

/** A four-pointed sparkle of centre (x, y) and radius r, drawn with quadratic curves. */
export function sparkle(x: number, y: number, r: number): string {
  const k = 0.34 * r;
  const p = (a: number, b: number) => `${round(a)} ${round(b)}`;
  return (
    `M${p(x, y - r)} ` +
    `Q${p(x + k, y - k)} ${p(x + r, y)} ` +
    `Q${p(x + k, y + k)} ${p(x, y + r)} ` +
    `Q${p(x - k, y + k)} ${p(x - r, y)} ` +
    `Q${p(x - k, y - k)} ${p(x, y - r)} Z`
  );
}

const SPARKLES = `${sparkle(812, 286, 74)} ${sparkle(216, 470, 42)}`;

export interface BrandMarkProps {
  className: string;
  id?: string;
}

/** The brand graphic: a hollow triangle and two sparkles in the brand gradient. */
export function BrandMark({ className, id = "mark" }: BrandMarkProps) {
  const fill = `${id}-fill`;
  return (
    <svg className={className} viewBox="0 0 1024 1024" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={fill} x1="0" y1="0" x2="0.3" y2="1">
          <stop offset="0%" stopColor="var(--mark-top, #ff5ca8)" />
          <stop offset="100%" stopColor="var(--mark-bottom, #7a5cff)" />
        </linearGradient>
      </defs>
      <path fill={`url(#${fill})`} fillRule="evenodd" d="M512 236 L792 800 L232 800 Z M512 430 L642 690 L382 690 Z" />
      <path fill={`url(#${fill})`} d={SPARKLES} />
    </svg>
  );
}
