// config.json in the application data folder: read once at start, rewritten whole on every change.
#pragma once

#include "config/config.hpp"
#include "config/environment.hpp"

#include <filesystem>

namespace vexo::config {

struct LoadedConfig {
  Config config;
  std::filesystem::path config_path;  // the application data folder joined with "config.json"
};

// Never fails: a missing file gives the defaults silently, an unreadable or unparsable one the
// defaults with a warning. VEXO_CONTENT_BASE and VEXO_INSTALL_ROOT then replace their keys; every
// trailing "/" of content_base goes, and an empty install_root takes the default.
LoadedConfig load_config(const std::filesystem::path& app_data_dir);
LoadedConfig load_config(const std::filesystem::path& app_data_dir, const EnvLookup& env);

// Creates the folder, then replaces the file with the record in the two-space layout. Throws
// vexo::Error with the bare reason; the caller adds the context it wants.
void save_config(const Config& config, const std::filesystem::path& config_path);

}  // namespace vexo::config
