import type { Friend, FriendRequest, FriendsState } from "../../bridge/types";

export function friend(id: string, over: Partial<Friend> = {}): Friend {
  const name = id.charAt(0).toUpperCase() + id.slice(1);
  return {
    id,
    gamename: name,
    gametag: "A1B2",
    avatar_url: "",
    game_id: `${name}#A1B2`,
    since: "2026-01-01T00:00:00Z",
    online: true,
    title: "",
    ...over,
  };
}

export function request(id: string, name: string): FriendRequest {
  return { id, person: { id: `p-${id}`, gamename: name, gametag: "0001", avatar_url: "" }, sent: "" };
}

export function friendsState(over: Partial<FriendsState> = {}): FriendsState {
  return { connected: true, friends: [], incoming: [], outgoing: [], unread: {}, conversations: [], ...over };
}
