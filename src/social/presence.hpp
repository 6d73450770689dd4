// The player's own presence: the title being played and the activity its game reported, sent
// to the service over the live gateway connection as one "presence" text.
#pragma once

#include "social/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vexo::social {

struct Social;

// The presence text for a title ("" for none) and activity: compact, keys in byte order.
std::string presence_text(const std::string& title, const Activity& activity);

// Queues the presence as the fields now hold it, when a connection is up; otherwise nothing is
// kept. Publications go out in the order in which they read the fields.
boost::asio::awaitable<void> publish_presence(Social& social);

// Sets the title being played (or none), clears the activity the previous game reported and
// publishes. From then on only a game of exactly this title may report presence.
boost::asio::awaitable<void> set_playing_title(Social& social, std::optional<std::string> title);

// Takes the activity of the game being played and publishes it; false, with nothing changed,
// when `title` is not the title being played (byte for byte).
boost::asio::awaitable<bool> set_activity(Social& social, std::string title, Activity activity);

}  // namespace vexo::social
