#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "config/settings.hpp"

namespace vexo::app::commands {

namespace {

bool registered_to_start(const shell::Autostart& autostart) {
  try {
    return autostart.is_enabled();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The parts' own keys (account, titles, games, presence, friends) and the local API's port join the
// reply when those parts are built; until then the snapshot says so rather than answer a part of it.
Reply snapshot(std::shared_ptr<App> app, CommandArgs args) {
  auto state = borrow_state(*app, args.command());
  config::Config config;
  {
    auto guard = co_await state->config->read();
    config = config::clone_config(*guard);
  }
  auto settings = config::settings_from_config(config, registered_to_start(app->autostart()));
  (void)settings;
  throw Error(
      "the account, library, platform and social parts are not built into this version of the launcher");
}

}  // namespace vexo::app::commands
