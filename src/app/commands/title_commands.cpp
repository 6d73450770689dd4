#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/runner.hpp"
#include "library/title_choices.hpp"
#include "library/uninstall.hpp"
#include "library/verify.hpp"

namespace vexo::app::commands {

// Starts the title's verify job; whether it can run is the job's own matter.
Reply verify_title(App&, AppState& state, std::string id) {
  // Awaited in a statement of its own: awaited in the condition, GCC 12 builds this coroutine into
  // one that traps as it starts.
  const bool running = co_await library::is_running(*state.runner, id);
  if (running) throw Error::format("close {} before verifying it", id);
  library::start_verify(state.library, id);
  co_return null_reply;
}

Reply uninstall_title(App&, AppState& state, std::string id) {
  co_await library::uninstall_title(state.library, std::move(id));
  co_return null_reply;
}

ChannelChoice read_channel_choice(const CommandArgs& args) {
  auto id = args.string("id");
  auto channel = args.string("channel");
  return ChannelChoice{std::move(id), std::move(channel)};
}

Reply set_channel(App&, AppState& state, ChannelChoice choice) {
  co_await library::set_channel(state.library, state.config_path, std::move(choice.id),
                                std::move(choice.channel));
  co_return null_reply;
}

AutoUpdateChoice read_auto_update_choice(const CommandArgs& args) {
  auto id = args.string("id");
  auto on = args.boolean("on");
  return AutoUpdateChoice{std::move(id), on};
}

Reply set_auto_update(App&, AppState& state, AutoUpdateChoice choice) {
  co_await library::set_auto_update(state.library, state.config_path, std::move(choice.id), choice.on);
  co_return null_reply;
}

}  // namespace vexo::app::commands
