// The runner holder: the games this launcher started, one entry per title while its process runs.
#pragma once

#include "library/game_state.hpp"
#include "support/async/mutex.hpp"
#include "support/async/one_shot.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vexo::shell {
class EventSink;
}
namespace vexo::social {
struct Social;
}

namespace vexo::library {

struct RunningGame {
  // Fired once by stop_game; the game's watcher holds the receiver and the process handle, so a
  // stop never reaches a reused pid.
  std::optional<async::OneShot<std::monostate>::Sender> stop;
  std::uint32_t pid = 0;
};

// Its iteration order is unspecified; nothing may rely on it.
using RunningGames = std::unordered_map<std::string, RunningGame>;

struct Runner {
  Runner(shell::EventSink& events, std::shared_ptr<social::Social> social);

  shell::EventSink& events;
  async::Mutex<RunningGames> games;
  const std::shared_ptr<social::Social> social;  // told which title is being played
};

// One GameState per running game (running true, its pid, the given linked count), in the
// table's iteration order.
boost::asio::awaitable<std::vector<GameState>> running_games(Runner& runner, std::uint64_t linked);

// Whether a game runs for exactly this id (letter case counts).
boost::asio::awaitable<bool> is_running(Runner& runner, const std::string& id);

// The first title id the table yields, or none when no game runs; the caller holds the lock.
std::optional<std::string> first_running_title(const RunningGames& games);

// Sends "game" with this state to the page and in-process listeners; a failure is dropped.
void emit_game(shell::EventSink& app, const std::string& title, bool running,
               std::optional<std::uint32_t> pid, std::uint64_t linked);

// Hands the first running title (or none) to the social part as the title being played. The
// table's lock is released before the social part's locks are taken.
boost::asio::awaitable<void> publish_playing(Runner& runner);

}  // namespace vexo::library
