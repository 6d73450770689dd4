#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "library/refresh.hpp"

namespace vexo::app::commands {

// The catalogue's failure is the answer; the titles' own problems show in their views.
Reply refresh_library(App&, AppState& state) {
  co_await library::rebuild_library(state.library);
  co_return null_reply;
}

}  // namespace vexo::app::commands
