#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "config/config_file.hpp"
#include "config/settings.hpp"
#include "library/refresh.hpp"
#include "library/runner.hpp"
#include "social/presence.hpp"
#include "support/async/blocking.hpp"

namespace vexo::app::commands {

namespace {

// The registration first: when it cannot be changed, nothing else is.
void apply_start_with_system(const shell::Autostart& autostart, bool wanted) {
  bool registered = false;
  try {
    registered = autostart.is_enabled();
  } catch (const std::exception&) {
    // A registration that cannot be read counts as none.
  }
  if (registered == wanted) return;
  try {
    if (wanted) {
      autostart.enable();
    } else {
      autostart.disable();
    }
  } catch (const std::exception& e) {
    throw Error::format("could not change whether the launcher starts with the machine: {}",
                        Error::from(e).text());
  }
}

}  // namespace

config::Settings read_settings(const CommandArgs& args) { return args.get<config::Settings>("settings"); }

Reply save_settings(App& app, AppState& state, config::Settings settings) {
  co_await async::blocking(
      [&app, &settings] { apply_start_with_system(app.autostart(), settings.start_with_system); });
  {
    // The write lock covers the file write, so two saves never overlap and no reader sees a
    // change before it is being stored.
    auto config = co_await state.config->write();
    config::apply_settings(*config, settings);
    co_await async::blocking([&config, &state] { config::save_config(*config, state.config_path); });
  }
  // The titles follow the new install root; a catalogue that cannot be read does not fail the save.
  try {
    co_await library::rebuild_library(state.library);
  } catch (const std::exception&) {
    // The titles carry the catalogue's failure; the save itself is done.
  }
  // The presence goes out again under the new share_presence, with the title of a running game.
  std::optional<std::string> playing;
  {
    auto games = co_await state.runner->games.lock();
    playing = library::first_running_title(*games);
  }
  co_await social::set_playing_title(*state.social, std::move(playing));
  co_return null_reply;
}

}  // namespace vexo::app::commands
