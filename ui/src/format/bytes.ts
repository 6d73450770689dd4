const UNITS = ["B", "KiB", "MiB", "GiB", "TiB"] as const;

/** A byte count for people: whole bytes, else one decimal in the largest binary unit up to TiB. */
export function formatBytes(count: number): string {
  if (!Number.isFinite(count) || count <= 0) return "0 B";
  let value = count;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${(Math.round(value * 10) / 10).toFixed(1)} ${UNITS[unit]}`;
}

/** A speed in bytes per second; empty when there is none to show. */
export function formatRate(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return "";
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** The time a transfer still needs at its present speed; empty without a speed or when done. */
export function formatTimeLeft(done: number, total: number, rate: number): string {
  if (!(rate > 0) || !(done < total)) return "";
  const s = Math.round((total - done) / rate);
  if (s < 60) return `${s}s left`;
  if (s < 3600) return `${Math.round(s / 60)} min left`;
  return `${Math.floor(s / 3600)}h ${Math.round((s % 3600) / 60)}m left`;
}

/** How much of total is done, in percent from 0 to 100, not rounded. */
export function percentOf(done: number, total: number): number {
  if (!(total > 0)) return 0;
  const p = (done / total) * 100;
  if (!Number.isFinite(p)) return 0;
  return Math.min(100, Math.max(0, p));
}
