#include "library/runner.hpp"

#include <utility>

namespace vexo::library {

Runner::Runner(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<social::Social> social)
    : app(std::move(app)), social(std::move(social)) {}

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
  return games.begin()->first;
}

}  // namespace vexo::library
