// What the shell is built with: the application's identity, its one window and the self-updater's
// settings. The front end's files, icons, content security policy and permissions join it with the
// windowed shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace vexo::app {

using UpdaterSettings = shell::UpdaterSettings;

struct AppContext {
  std::string identifier;  // keys the single instance, names the data folder and the credential entry
  std::string product_name;
  std::string version;
  std::vector<shell::WindowConfig> windows;
  UpdaterSettings updater;
  std::optional<shell::Icon> default_window_icon;
};

inline constexpr const char* app_identifier = "games.vexo.launcher";
inline constexpr const char* app_version = "26.815.83";
inline constexpr const char* main_window = "main";

AppContext build_app_context();

}  // namespace vexo::app
