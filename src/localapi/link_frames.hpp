// The frames the launcher sends on a game link: one JSON object each, compact, with the keys
// of every object in byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/player.hpp"
#include "social/records.hpp"

namespace vexo::localapi {

// The launcher's version as games see it.
inline constexpr std::string_view launcher_version = "26.815.83";

// "launcher.hello" with the player signed in when the link was made (null for none); never a token.
std::string hello_frame(const std::optional<account::Player>& player);
std::string friends_snapshot_frame(const social::FriendsState& state);
// The forwarded "friends" and "chat" events: the payload read as JSON, or null when it is not JSON.
std::string forwarded_friends_frame(std::string_view payload);
std::string forwarded_chat_frame(std::string_view payload);

std::string chat_echo_frame(const social::ChatMessage& message);
std::string chat_failed_frame(std::string_view to, std::string_view reason);
std::string friend_added_frame(std::string_view game_id);
std::string friend_failed_frame(std::string_view game_id, std::string_view reason);

}  // namespace vexo::localapi
