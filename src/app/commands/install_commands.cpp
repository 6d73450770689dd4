#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/install_job.hpp"
#include "library/runner.hpp"

namespace vexo::app::commands {

// Install, update and repair alike; the job itself refuses a second job for the title.
Reply install_title(App&, AppState& state, std::string id) {
  // Awaited in a statement of its own: awaited in the condition, GCC 12 builds this coroutine into
  // one that traps as it starts.
  const bool running = co_await library::is_running(*state.runner, id);
  if (running) throw Error::format("close {} before updating it", id);
  library::start_install(state.library, id);
  co_return null_reply;
}

Reply cancel_install(App&, AppState& state, std::string id) {
  co_await library::cancel_job(*state.library, id);
  co_return null_reply;
}

}  // namespace vexo::app::commands
