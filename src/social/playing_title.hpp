// The title being played, as the runner reports it after each game start and end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vexo::social {

struct Social;

// Sets the title being played (or none) and clears the activity the previous game reported, one
// lock after the other. From then on only a game of exactly this title may report presence.
boost::asio::awaitable<void> set_playing_title(Social& social, std::optional<std::string> title);

}  // namespace vexo::social
