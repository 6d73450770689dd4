// The user's choices, kept in memory for the whole run and stored as config.json.
#pragma once

#include "support/json/record.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vexo::shell {
class KnownFolders;
}

namespace vexo::config {

// "https://" and the content network's host, then "/game-content"; the host is a setting of the build.
std::string builtin_content_base();
// "https://" and the service's host, no path; the host is a setting of the build.
std::string builtin_service_base();

// The local data folder joined with "VexoGames" and "Games"; "." takes the folder's place when it
// cannot be found, so the games then go under the working folder.
std::filesystem::path default_install_root();
std::filesystem::path default_install_root(const shell::KnownFolders& folders);

struct Config {
  std::string content_base = builtin_content_base();
  // Bytes of a file-system path; not necessarily valid UTF-8 (a data folder from the environment
  // may not be). Empty here means "not chosen": default_config and load_config fill it in.
  std::string install_root;
  std::map<std::string, std::string> channels;   // title id to channel name
  std::map<std::string, bool> game_auto_update;  // title id to on/off; a title without an entry is on
  bool auto_update = true;
  bool close_to_tray = true;
  bool hide_on_play = false;
  bool start_with_system = false;
  bool share_presence = true;

  bool operator==(const Config&) const = default;
};

constexpr auto json_record(std::type_identity<Config>) {
  using namespace vexo::json;
  // config.json holds one object; the array form is no config file.
  return record("Config", object_only, field("content_base", &Config::content_base),
                field("install_root", &Config::install_root), field("channels", &Config::channels),
                field("game_auto_update", &Config::game_auto_update),
                field("auto_update", &Config::auto_update), field("close_to_tray", &Config::close_to_tray),
                field("hide_on_play", &Config::hide_on_play),
                field("start_with_system", &Config::start_with_system),
                field("share_presence", &Config::share_presence));
}

// Every default, with the install root looked up afresh.
Config default_config();

// content_base, or nothing when it is the built-in base exactly (which counts as none configured).
std::optional<std::string> configured_content_base(const Config& config);

}  // namespace vexo::config
