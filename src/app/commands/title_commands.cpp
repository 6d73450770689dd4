#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/runner.hpp"
#include "library/title_choices.hpp"
#include "library/uninstall.hpp"
#include "library/verify.hpp"

namespace vexo::app::commands {

// Starts the title's verify job; whether it can run is the job's own matter.
Reply verify_title(App& app, CommandArgs args) {
  auto id = args.string("id");
  AppState& state = borrow_state(app, args.command());
  if (co_await library::is_running(*state.runner, id))
    throw Error::format("close {} before verifying it", id);
  library::start_verify(state.library, id);
  co_return null_reply;
}

Reply uninstall_title(App& app, CommandArgs args) {
  auto id = args.string("id");
  AppState& state = borrow_state(app, args.command());
  co_await library::uninstall_title(state.library, std::move(id));
  co_return null_reply;
}

Reply set_channel(App& app, CommandArgs args) {
  auto id = args.string("id");
  auto channel = args.string("channel");
  AppState& state = borrow_state(app, args.command());
  co_await library::set_channel(state.library, state.config_path, std::move(id), std::move(channel));
  co_return null_reply;
}

Reply set_auto_update(App& app, CommandArgs args) {
  auto id = args.string("id");
  auto on = args.boolean("on");
  AppState& state = borrow_state(app, args.command());
  co_await library::set_auto_update(state.library, state.config_path, std::move(id), on);
  co_return null_reply;
}

}  // namespace vexo::app::commands
