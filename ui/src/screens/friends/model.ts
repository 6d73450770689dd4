import type { Activity, ChatMessage, Friend, TitleView } from "../../bridge/types";
import { progressTimer } from "../../format/time";

/** The name a title goes by: its catalogue name, else its id. */
export const titleLabel = (titles: readonly TitleView[], id: string): string =>
  titles.find((t) => t.id === id)?.name ?? id;

export interface FriendGroup {
  key: string;
  label: string;
  members: Friend[];
}

/** The friends that match a search (on game_id, case ignored), grouped: in a game, in the launcher, offline. */
export function groupFriends(friends: readonly Friend[], search: string, titles: readonly TitleView[]): FriendGroup[] {
  const query = search.trim().toLowerCase();
  const members = query === "" ? friends : friends.filter((f) => f.game_id.toLowerCase().includes(query));
  const groups: FriendGroup[] = [];
  const byTitle = new Map<string, FriendGroup>();
  for (const f of members) {
    if (!f.online || f.title === "") continue;
    let g = byTitle.get(f.title);
    if (!g) {
      g = { key: `title:${f.title}`, label: titleLabel(titles, f.title), members: [] };
      byTitle.set(f.title, g);
      groups.push(g);
    }
    g.members.push(f);
  }
  const launcher = members.filter((f) => f.online && f.title === "");
  if (launcher.length > 0) groups.push({ key: "launcher", label: "In the launcher", members: launcher });
  const offline = members.filter((f) => !f.online);
  if (offline.length > 0) groups.push({ key: "offline", label: "Offline", members: offline });
  return groups;
}

/** A friend whose party can be joined from here. */
export const isJoinable = (f: Friend): boolean =>
  f.online &&
  f.title !== "" &&
  !!f.activity?.party?.join &&
  (f.activity.party.actions ?? []).includes("join");

/** The party's size, and its max when it has one; empty for a party of one or none. */
export function partyText(activity: Activity | undefined): string {
  const party = activity?.party;
  if (!party || party.size <= 1) return "";
  return party.max !== 0 ? `${party.size}/${party.max}` : String(party.size);
}

/** What a friend is doing: mode and location, then the timer of their progress. */
export function activityText(activity: Activity, nowMs: number = Date.now()): string {
  const parts = [activity.mode, activity.location].map((p) => (p ?? "").trim()).filter((p) => p !== "");
  let text = parts.join(" · ");
  if (activity.progress) text += (parts.length > 0 ? " · " : "") + progressTimer(activity.progress, nowMs);
  return text;
}

/** The other player of a message, seen from the signed-in player `me`. */
export const counterpart = (m: ChatMessage, me: string): string => (m.from_id === me ? m.to_id : m.from_id);

/** The newest message per counterpart, from a list kept newest first. */
export function lastMessages(conversations: readonly ChatMessage[], me: string): Map<string, ChatMessage> {
  const last = new Map<string, ChatMessage>();
  for (const m of conversations) {
    const other = counterpart(m, me);
    if (other !== "" && !last.has(other)) last.set(other, m);
  }
  return last;
}

/** The friends with a last message, latest first; equal times keep the friends' order. */
export function conversationOrder(friends: readonly Friend[], last: Map<string, ChatMessage>): Friend[] {
  return friends
    .filter((f) => last.has(f.id))
    .sort((a, b) => {
      const x = last.get(a.id)!.sent_at;
      const y = last.get(b.id)!.sent_at;
      return x < y ? 1 : x > y ? -1 : 0;
    });
}

/** "Name#TAG" read as a name and a tag, or null when it is not exactly two non-blank pieces. */
export function parseNameTag(input: string): { name: string; tag: string } | null {
  const pieces = input.trim().split("#");
  if (pieces.length !== 2) return null;
  const name = pieces[0]!.trim();
  const tag = pieces[1]!.trim();
  return name === "" || tag === "" ? null : { name, tag };
}

export const sumUnread = (unread: Record<string, number> | undefined): number =>
  Object.values(unread ?? {}).reduce((sum, n) => sum + n, 0);
