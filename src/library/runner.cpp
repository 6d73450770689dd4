/*
 * Answers questions about the running games and reports changes to the page and the social part.
 * The table is read under its lock and the results are copied out, so callers never hold
 * references into it.
 */
#include "library/runner.hpp"

#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "social/presence.hpp"

#include <exception>
#include <utility>

namespace vexo::library {

Runner::Runner(shell::EventSink& events, std::shared_ptr<social::Social> social)
    : events(events), social(std::move(social)) {}

boost::asio::awaitable<std::vector<GameState>> running_games(Runner& runner, std::uint64_t linked) {
  std::vector<GameState> states;
  auto games = co_await runner.games.lock();
  states.reserve(games->size());
  for (const auto& [title, game] : *games) states.push_back(GameState{title, true, game.pid, linked});
  co_return states;
}

boost::asio::awaitable<bool> is_running(Runner& runner, const std::string& id) {
  auto games = co_await runner.games.lock();
  co_return games->contains(id);
}

std::optional<std::string> first_running_title(const RunningGames& games) {
  if (games.empty()) return std::nullopt;
  // Returns a copy of the key, which stays valid after the caller releases the lock.
  return games.begin()->first;
}

void emit_game(shell::EventSink& app, const std::string& title, bool running,
               std::optional<std::uint32_t> pid, std::uint64_t linked) {
  std::string payload;
  serialize_game_state(GameState{title, running, pid, linked}, payload);
  app.emit(shell::events::game, payload);
}

boost::asio::awaitable<void> publish_playing(Runner& runner) {
  // Declared outside the block so the title outlives the guard, which must be gone before the
  // social call awaits.
  std::optional<std::string> title;
  {
    auto games = co_await runner.games.lock();
    title = first_running_title(*games);
  }
  // Without a social part nothing is told; an empty title is still passed on.
  if (runner.social) co_await social::set_playing_title(*runner.social, std::move(title));
}

}  // namespace vexo::library
