// The shared application state: built once by setup, held by the shell, lent to every command.
#pragma once

#include <filesystem>
#include <memory>

#include "config/config.hpp"
#include "support/async/rw_lock.hpp"

namespace vexo::app {

using SharedConfig = std::shared_ptr<async::RwLock<config::Config>>;

struct AppState {
  // The one Config; the parts that read it hold this same object.
  SharedConfig config;
  std::filesystem::path config_path;
};

}  // namespace vexo::app
