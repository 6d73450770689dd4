#include <memory>
#include <string>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/game_watch.hpp"
#include "library/join.hpp"
#include "library/launch.hpp"

namespace vexo::app::commands {

namespace {

library::LaunchParts launch_parts(App& app, const AppState& state) {
  // The launch runs as a task of the App, which drops its tasks before its shell.
  return library::LaunchParts{
      .account = state.account,
      .library = state.library,
      .local_api = state.local_api,
      .runner = state.runner,
      .hide_main_window =
          [&app] {
            if (auto window = app.shell().window(main_window)) window->hide();
          },
  };
}

}  // namespace

Reply play(App& app, AppState& state, std::string id) {
  auto parts = launch_parts(app, state);
  const std::uint32_t pid = co_await library::launch_game(parts, std::move(id), std::nullopt);
  co_return std::to_string(pid);
}

Reply stop_game(App&, AppState& state, std::string id) {
  co_await library::stop_game(*state.runner, id);
  co_return null_reply;
}

Reply join_friend(App& app, AppState& state, std::string id) {
  auto parts = launch_parts(app, state);
  const std::uint32_t pid = co_await library::join_friend(parts, *state.social, id);
  co_return std::to_string(pid);
}

}  // namespace vexo::app::commands
