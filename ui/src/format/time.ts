import type { ActivityProgress } from "../bridge/types";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Whole seconds as minutes and two-digit seconds; minutes are never carried into hours. */
export function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

/** The time left until a deadline in Unix seconds, as "m:ss"; 0:00 once it has passed. */
export function formatCountdown(deadline: number, nowMs: number = Date.now()): string {
  return minutesSeconds(deadline - Math.floor(nowMs / 1000));
}

/** A time text read as milliseconds since the epoch, or null when it does not read as a date. */
export function readTime(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === "") return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

/** How long ago a message was sent: "now", then minutes, hours, days; empty when unreadable. */
export function relativeTime(sentAt: string, nowMs: number = Date.now()): string {
  const sent = readTime(sentAt);
  if (sent === null) return "";
  const s = Math.max(0, (nowMs - sent) / 1000);
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

/** The timer of a friend's activity: a custom text, time played, or time left; empty when unreadable. */
export function progressTimer(progress: ActivityProgress, nowMs: number = Date.now()): string {
  if (progress.type === "custom") return progress.value;
  const at = readTime(progress.value);
  if (at === null) return "";
  if (progress.type === "end_time") return `${minutesSeconds((at - nowMs) / 1000)} left`;
  return minutesSeconds((nowMs - at) / 1000);
}

/** Whether a progress timer changes with the clock (and so needs redrawing every second). */
export const isClockTimer = (progress: ActivityProgress): boolean => progress.type !== "custom";

/** The hour and minute as the user's locale writes them, two digits each. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

/** A feed time: "Today, 14:05" or "3 Dec, 14:05" (never the year); empty when unreadable. */
export function feedTime(stamp: string | null | undefined, nowMs: number = Date.now()): string {
  const at = readTime(stamp);
  if (at === null) return "";
  const date = new Date(at);
  const now = new Date(nowMs);
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  const day = today ? "Today" : date.toLocaleDateString(undefined, { day: "numeric", month: "short" });
  return `${day}, ${clockTime(at)}`;
}

/** A time stamp as a local date and time (a chat bubble's tooltip); empty when unreadable. */
export function localDateTime(stamp: string): string {
  const at = readTime(stamp);
  return at === null ? "" : new Date(at).toLocaleString();
}
