import type { Notices, TitleView } from "../bridge/types";

export type FeedLevel = "outage" | "alert" | "degraded" | "warning" | "info";

/** One entry of the status feed, as the drawer, the title pages and the status chip use it. */
export interface FeedItem {
  key: string;
  id?: string;
  level: FeedLevel;
  titleId: string;
  scope: string;
  heading: string;
  body: string;
  at: string | null;
  until?: string | null;
}

const LEVEL_ORDER: readonly FeedLevel[] = ["outage", "alert", "degraded", "warning", "info"];

/** The notices with every dismissed one left out; statuses always stay. */
export function visibleFeed(notices: Notices, dismissed: readonly string[]): Notices {
  if (dismissed.length === 0) return notices;
  return { notices: notices.notices.filter((n) => !dismissed.includes(n.id)), statuses: notices.statuses };
}

function scopeOf(titleId: string, titles: readonly TitleView[]): string {
  if (titleId === "") return "Vexo Games";
  return titles.find((t) => t.id === titleId)?.name ?? titleId;
}

/**
 * The feed as sorted items: the launcher-wide list without a title id, else that title's entries
 * and the launcher-wide ones.
 */
export function feedItems(feed: Notices, titles: readonly TitleView[], titleId?: string): FeedItem[] {
  const kept = (entryTitle: string) => titleId === undefined || entryTitle === titleId || entryTitle === "";
  const items: FeedItem[] = [];
  for (const s of feed.statuses) {
    if (!kept(s.title_id)) continue;
    const down = s.state === "down";
    items.push({
      key: `status:${s.title_id}`,
      level: down ? "outage" : "degraded",
      titleId: s.title_id,
      scope: scopeOf(s.title_id, titles),
      heading: down ? "Not available right now" : "Having problems",
      body: s.message,
      at: s.updated_at,
    });
  }
  for (const n of feed.notices) {
    if (!kept(n.title_id)) continue;
    items.push({
      key: `notice:${n.id}`,
      id: n.id,
      level: n.level === "alert" ? "alert" : n.level === "warning" ? "warning" : "info",
      titleId: n.title_id,
      scope: scopeOf(n.title_id, titles),
      heading: n.title,
      body: n.body,
      at: n.from ?? n.created_at,
      until: n.until,
    });
  }
  // Array.prototype.sort is stable, so equal items keep the order built above.
  return items.sort((a, b) => {
    const byLevel = LEVEL_ORDER.indexOf(a.level) - LEVEL_ORDER.indexOf(b.level);
    if (byLevel !== 0) return byLevel;
    return (b.at ?? "").localeCompare(a.at ?? "");
  });
}
