// The six values that the settings screen edits: saved by save_settings, reported by snapshot.
#pragma once

#include "config/config.hpp"
#include "support/json/record.hpp"

#include <string>

namespace vexo::config {

struct Settings {
  std::string install_root;
  bool auto_update = true;
  bool close_to_tray = true;
  bool hide_on_play = false;
  bool start_with_system = false;
  bool share_presence = true;

  bool operator==(const Settings&) const = default;
};

// One object in which every key is required, so a partial object changes nothing; other keys are
// ignored. A failed read's ReadError::text() is the reason that the command reports.
constexpr auto json_record(std::type_identity<Settings>) {
  using namespace vexo::json;
  return record("Settings", object_only, required("install_root", &Settings::install_root),
                required("auto_update", &Settings::auto_update),
                required("close_to_tray", &Settings::close_to_tray),
                required("hide_on_play", &Settings::hide_on_play),
                required("start_with_system", &Settings::start_with_system),
                required("share_presence", &Settings::share_presence));
}

// Stores the five switches; install_root only when it is not blank, and then trimmed.
void apply_settings(Config& config, const Settings& settings);

// The settings as the page sees them: install_root as text, with U+FFFD for what is not UTF-8.
// start_with_system comes from the system's registration, which the caller asks for.
Settings settings_from_config(const Config& config, bool start_with_system);

}  // namespace vexo::config
