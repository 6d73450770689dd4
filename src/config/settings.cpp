#include "config/settings.hpp"

#include "support/text.hpp"

namespace vexo::config {

void apply_settings(Config& config, const Settings& settings) {
  config.auto_update = settings.auto_update;
  config.close_to_tray = settings.close_to_tray;
  config.hide_on_play = settings.hide_on_play;
  config.start_with_system = settings.start_with_system;
  config.share_presence = settings.share_presence;
  if (std::string_view root = text::trim_white_space(settings.install_root); !root.empty()) {
    config.install_root = std::string(root);
  }
}

Settings settings_from_config(const Config& config, bool start_with_system) {
  return Settings{.install_root = text::utf8_lossy(config.install_root),
                  .auto_update = config.auto_update,
                  .close_to_tray = config.close_to_tray,
                  .hide_on_play = config.hide_on_play,
                  .start_with_system = start_with_system,
                  .share_presence = config.share_presence};
}

}  // namespace vexo::config
