// The requests a game sends on its link, one JSON text message each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexo::localapi {

struct ChatSend {
  std::string to;
  std::string body;
};
struct FriendsRefresh {};
struct FriendAdd {
  std::string gamename;
  std::string gametag;
};
struct FriendAccept {
  std::string request_id;
};
struct FriendDecline {
  std::string request_id;
};

using FromGame = std::variant<ChatSend, FriendsRefresh, FriendAdd, FriendAccept, FriendDecline>;

// Deeper nesting than this anywhere in a frame, ignored keys included, rejects it.
inline constexpr std::size_t from_game_max_depth = 127;

// One request from the whole text (an object with "type", or the array of the type and the
// fields in order), or none when the text is anything else; a rejection is not reported.
std::optional<FromGame> decode_from_game(std::string_view text);

}  // namespace vexo::localapi
