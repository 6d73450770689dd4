#include <cstdint>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "config/session_url.hpp"
#include "config/settings.hpp"
#include "library/game_state.hpp"
#include "library/library.hpp"
#include "library/runner.hpp"
#include "library/title_view.hpp"
#include "platform/player_counts.hpp"
#include "social/social.hpp"
#include "social/social_json.hpp"
#include "support/async/blocking.hpp"
#include "support/json/json.hpp"

namespace vexo::app::commands {

namespace {

// What the page's "This launcher" pane shows.
struct LauncherInfo {
  std::string version;
  std::string session_url;
  std::uint16_t local_port = 0;
  std::uint64_t linked = 0;
};

constexpr auto json_record(std::type_identity<LauncherInfo>) {
  using namespace vexo::json;
  return record("LauncherInfo", field("version", &LauncherInfo::version),
                field("session_url", &LauncherInfo::session_url),
                field("local_port", &LauncherInfo::local_port), field("linked", &LauncherInfo::linked));
}

bool registered_to_start(const shell::Autostart& autostart) {
  try {
    return autostart.is_enabled();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Copies each part's state in turn (config, account, library, runner, platform, social), one
// lock at a time, and writes the reply with no lock held.
Reply snapshot(App& app, AppState& state) {
  config::Config config;
  {
    auto guard = co_await state.config->read();
    config = *guard;
  }
  auto account = co_await account::account_view(*state.account);
  auto titles = co_await library::library_snapshot(*state.library);
  const auto& links = *state.local_api->links;
  const std::uint64_t linked_for_games = links.load();
  auto games = co_await library::running_games(*state.runner, linked_for_games);
  auto presence = co_await platform::current_player_counts(*state.platform);
  auto friends = co_await social::social_snapshot(*state.social);
  // The registration is a file on disk.
  const bool registered = co_await async::blocking([&app] { return registered_to_start(app.autostart()); });
  auto settings = config::settings_from_config(config, registered);
  LauncherInfo launcher{app.context().version, config::session_service_url(), state.local_api->port,
                        links.load()};

  std::string out = "{\"account\":";
  account::serialize_account_state(account, out);
  out += ",\"titles\":";
  library::serialize_title_views(titles, out);
  out += ",\"games\":[";
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i > 0) out += ',';
    library::serialize_game_state(games[i], out);
  }
  out += "],\"presence\":";
  platform::serialize_player_counts(presence, out);
  out += ",\"friends\":";
  social::write_friends_json(friends, out);
  out += ",\"settings\":";
  json::write(out, settings);
  out += ",\"launcher\":";
  json::write(out, launcher);
  out += '}';
  co_return out;
}

}  // namespace vexo::app::commands
