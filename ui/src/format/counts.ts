/** A count for a small badge: the number, or "9+" above 9. */
export const cappedCount = (n: number): string => (n > 9 ? "9+" : String(n));

/** "1 thing" or "{n} things". */
export const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;
