#include "config/config.hpp"

#include "shell/known_folders.hpp"

#include <exception>

namespace vexo::config {

std::string builtin_content_base() { return "https://" VEXO_CONTENT_HOST "/game-content"; }

std::string builtin_service_base() { return "https://" VEXO_SERVICE_HOST; }

std::filesystem::path default_install_root() { return default_install_root(shell::KnownFolders()); }

std::filesystem::path default_install_root(const shell::KnownFolders& folders) {
  std::filesystem::path local;
  try {
    local = folders.local();
  } catch (const std::exception&) {
    local = ".";
  }
  return local / "VexoGames" / "Games";
}

Config default_config() {
  Config config;
  config.install_root = default_install_root().native();
  return config;
}

std::optional<std::string> configured_content_base(const Config& config) {
  if (config.content_base == builtin_content_base()) return std::nullopt;
  return config.content_base;
}

}  // namespace vexo::config
