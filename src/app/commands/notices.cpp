#include "platform/notices.hpp"
#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"

namespace vexo::app::commands {

// Whatever goes wrong, the page gets a feed: an empty one.
Reply notices(App&, AppState& state) {
  platform::Notices feed = co_await platform::fetch_notices(*state.platform);
  co_return platform::serialize_notices(feed);
}

}  // namespace vexo::app::commands
