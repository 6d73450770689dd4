import {
  type Checker,
  type Infer,
  PayloadMismatch,
  anyOf,
  flag,
  listOf,
  mapOf,
  nullable,
  number,
  oneOf,
  optional,
  record,
  text,
  withDefault,
} from "./check";

// The records the core's eight events carry, one table each, with the core's own key names. Their
// types (types.ts) are worked out from these tables. A field that the core leaves out when it is
// empty is optional here; every other key is always sent.

export const player = record({
  id: text,
  vexo_uuid: text,
  gamename: text,
  gametag: text,
  game_id: text,
  avatar_url: text,
  roles: listOf(text),
  level: number,
  xp: number,
  xp_into_level: number,
  xp_for_next_level: number,
});

export const pendingSignIn = record({
  flow: oneOf("device", "code"),
  authorize_url: nullable(text),
  user_code: nullable(text),
  verification_uri: nullable(text),
  verification_uri_complete: nullable(text),
  qr_svg: nullable(text),
  expires_at: number,
});

export const accountStatus = oneOf("signed_in", "signing_in", "restoring", "signed_out");

export const accountState = record({
  status: accountStatus,
  player: nullable(player),
  expires_at: nullable(number),
  pending: nullable(pendingSignIn),
  error: nullable(text),
});

export const titleStatus = oneOf("not_installed", "ready", "update_available", "working", "broken");

export const titleView = record({
  id: text,
  name: text,
  publisher: text,
  blurb: text,
  icon: nullable(text),
  cover: nullable(text),
  background: nullable(text),
  channel: text,
  channels: listOf(text),
  auto_update: flag,
  status: titleStatus,
  installed_version: nullable(text),
  latest_version: nullable(text),
  install_dir: text,
  installed_size: number,
  download_size: number,
  playable: flag,
  error: nullable(text),
  error_detail: nullable(text),
});

export const installProgress = record({
  title: text,
  phase: oneOf("planning", "downloading", "finishing", "verifying"),
  done_bytes: number,
  total_bytes: number,
  files_done: number,
  files_total: number,
  current: text,
  bytes_per_second: number,
  reused_bytes: number,
});

export const gameState = record({
  title: text,
  running: flag,
  pid: nullable(number),
  linked: number,
});

/** The local API's form of the "game" event: no title, only the count of linked games. */
export const gameLinkCount = record({ linked: number });

/**
 * The "game" event: a payload with any field of a game's state must fit that state whole; only
 * one with none of them is the link count. Unknown fields are skipped, so the shape alone cannot
 * tell the two apart, and a broken state must never be read as a count.
 */
export const gameEvent: Checker<Infer<typeof gameState> | Infer<typeof gameLinkCount>> = (value, at) =>
  typeof value === "object" &&
  value !== null &&
  Object.keys(gameState.fields).some((key) => key !== "linked" && Object.hasOwn(value, key))
    ? gameState(value, at)
    : gameLinkCount(value, at);

export const updateDownloading = record({ phase: oneOf("downloading"), done_bytes: number, total_bytes: nullable(number) });

export const updateProgress = anyOf(updateDownloading, record({ phase: oneOf("installing") }), record({ phase: oneOf("ready") }));

export const playerCounts = record({ playing: mapOf(number), online: number });

export const person = record({ id: text, gamename: text, gametag: text, avatar_url: text });

export const party = record({
  id: optional(text),
  size: number,
  max: number,
  join: optional(text),
  actions: optional(listOf(text)),
});

export const activityProgress = record({ type: text, value: text });

export const activity = record({
  show: optional(text),
  state: optional(text),
  state_key: optional(text),
  location: optional(text),
  location_key: optional(text),
  mode: optional(text),
  mode_key: optional(text),
  progress: optional(activityProgress),
  party: optional(party),
});

export const friend = record({
  id: text,
  gamename: text,
  gametag: text,
  avatar_url: text,
  game_id: text,
  since: text,
  online: flag,
  title: text,
  activity: optional(activity),
});

export const friendRequest = record({ id: text, person, sent: text });

export const chatMessage = record({ id: text, from_id: text, to_id: text, body: text, sent_at: text });

export const friendsState = record({
  connected: flag,
  friends: listOf(friend),
  incoming: listOf(friendRequest),
  outgoing: listOf(friendRequest),
  // Missing unread counts or conversations count as none.
  unread: withDefault(mapOf(number), () => ({})),
  conversations: withDefault(listOf(chatMessage), () => []),
});

/** The core's events and the checker of each one's payload. */
export const EVENT_PAYLOADS = {
  account: accountState,
  library: listOf(titleView),
  progress: installProgress,
  game: gameEvent,
  update: updateProgress,
  presence: playerCounts,
  friends: friendsState,
  chat: chatMessage,
} as const;

export type EventPayloads = { [E in keyof typeof EVENT_PAYLOADS]: Infer<(typeof EVENT_PAYLOADS)[E]> };
export type EventName = keyof EventPayloads;

export type Checked<T> = { ok: true; value: T } | { ok: false; why: string };

/** The payload of an event as its table reads it, or why it does not fit. */
export function checkPayload<E extends EventName>(event: E, payload: unknown): Checked<EventPayloads[E]> {
  try {
    const value = EVENT_PAYLOADS[event](payload, event) as EventPayloads[E];
    return { ok: true, value };
  } catch (error) {
    if (error instanceof PayloadMismatch) return { ok: false, why: error.message };
    throw error;
  }
}
