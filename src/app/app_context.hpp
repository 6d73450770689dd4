// What the shell is built with: the application's identity, its one window, the page's content
// security policy, the default window icon and the self-updater's settings. The front end's files and
// the permission table are the windowed shell's (shell/page_assets.hpp, shell/page_permissions.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  std::string content_security_policy;
  std::optional<shell::Icon> default_window_icon;
};

inline constexpr const char* app_identifier = "games.vexo.launcher";
inline constexpr const char* app_version = "26.815.83";
inline constexpr const char* main_window = "main";

AppContext build_app_context();

// The page's policy: its own script and files only, images also from `image_sources`, no connection
// but the shell's own channel.
std::string content_security_policy(std::string_view image_sources);

// The policy's image sources of this build: the configured ones (a development run names its loopback
// service), else the content network's host and the avatar host over HTTPS.
std::string page_image_sources(std::string_view configured, std::string_view content_host,
                               std::string_view avatar_host);

}  // namespace vexo::app
