#include <memory>
#include <string>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/game_watch.hpp"
#include "library/join.hpp"
#include "library/launch.hpp"

namespace vexo::app::commands {

namespace {

library::LaunchParts launch_parts(const std::shared_ptr<App>& app, const AppState& state) {
  // Weak: a launch that outlives the application object hides nothing.
  std::weak_ptr<App> weak = app;
  return library::LaunchParts{
      .account = state.account,
      .library = state.library,
      .local_api = state.local_api,
      .runner = state.runner,
      .hide_main_window =
          [weak] {
            auto owner = weak.lock();
            if (!owner) return;
            if (auto window = owner->shell().window(main_window)) window->hide();
          },
  };
}

}  // namespace

Reply play(std::shared_ptr<App> app, CommandArgs args) {
  auto id = args.string("id");
  auto state = borrow_state(*app, args.command());
  auto parts = launch_parts(app, *state);
  const std::uint32_t pid = co_await library::launch_game(parts, std::move(id), std::nullopt);
  co_return std::to_string(pid);
}

Reply stop_game(std::shared_ptr<App> app, CommandArgs args) {
  auto id = args.string("id");
  auto state = borrow_state(*app, args.command());
  co_await library::stop_game(*state->runner, id);
  co_return null_reply;
}

Reply join_friend(std::shared_ptr<App> app, CommandArgs args) {
  auto id = args.string("id");
  auto state = borrow_state(*app, args.command());
  auto parts = launch_parts(app, *state);
  const std::uint32_t pid = co_await library::join_friend(parts, *state->social, id);
  co_return std::to_string(pid);
}

}  // namespace vexo::app::commands
