#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/install_job.hpp"
#include "library/runner.hpp"

namespace vexo::app::commands {

// Install, update and repair alike; the job itself refuses a second job for the title.
Reply install_title(App& app, CommandArgs args) {
  auto id = args.string("id");
  AppState& state = borrow_state(app, args.command());
  if (co_await library::is_running(*state.runner, id)) throw Error::format("close {} before updating it", id);
  library::start_install(state.library, id);
  co_return null_reply;
}

Reply cancel_install(App& app, CommandArgs args) {
  auto id = args.string("id");
  AppState& state = borrow_state(app, args.command());
  co_await library::cancel_job(*state.library, id);
  co_return null_reply;
}

}  // namespace vexo::app::commands
