// The player-count poller: asks the service for the counts at start and again 30 s after each
// fetch has ended, keeps the latest good answer and tells the page when it changed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace vexo::async {
class Clock;
}

namespace vexo::platform {

struct Platform;

// The counts are a short object; a larger body fails the fetch.
inline constexpr std::uint64_t max_player_counts_body = std::uint64_t{4} << 20;

// One fetch of "/v1/presence", never with the session token. A good answer replaces the stored
// counts and, when it differs from them, goes out as "presence"; a failure throws and changes nothing.
boost::asio::awaitable<void> refresh_player_counts(Platform& platform);

// Fetches at once, then waits 30 s after each fetch, for as long as the process runs; a failed fetch
// is logged and the loop goes on.
boost::asio::awaitable<void> poll_player_counts(std::shared_ptr<Platform> platform,
                                                std::shared_ptr<async::Clock> clock);

// Starts poll_player_counts as a task of its own and returns at once.
void spawn_poll_player_counts(const boost::asio::any_io_executor& executor,
                              std::shared_ptr<Platform> platform, std::shared_ptr<async::Clock> clock);

}  // namespace vexo::platform
