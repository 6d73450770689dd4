#include "app/setup.hpp"

#include "app/window_and_tray.hpp"
#include "config/config_file.hpp"
#include "shell/known_folders.hpp"
#include "support/error.hpp"

namespace vexo::app {

namespace {

std::filesystem::path app_data_folder(const App& app) {
  auto folder = shell::KnownFolders().roaming() / app.context().identifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(ec.message());
  return folder;
}

}  // namespace

void setup(const std::shared_ptr<App>& app) {
  auto data_folder = app_data_folder(*app);
  auto loaded = config::load_config(data_folder);
  auto shared_config = std::make_shared<async::RwLock<config::Config>>(std::move(loaded.config));

  // Seam: the HTTP clients and the parts (Account, Content, Platform, Library, Social, Runner), the
  // runner link, the local API start and the five background tasks come here, in that order, as their
  // modules join the build; a failure after the lockfile is written must remove it.

  auto state = std::make_shared<AppState>();
  state->config = shared_config;
  state->config_path = std::move(loaded.config_path);
  app->shell().manage(state);

  build_tray(app);
}

}  // namespace vexo::app
