// The shared application state: built once by setup, held by the shell, lent to every command.
#pragma once

#include <filesystem>
#include <memory>

#include "account/account.hpp"
#include "config/config.hpp"
#include "library/library.hpp"
#include "library/runner.hpp"
#include "localapi/state.hpp"
#include "platform/platform.hpp"
#include "social/social.hpp"
#include "support/async/rw_lock.hpp"

namespace vexo::app {

using SharedConfig = std::shared_ptr<async::RwLock<config::Config>>;

struct AppState {
  // The one Config; the parts that read it hold this same object.
  SharedConfig config;
  std::filesystem::path config_path;
  std::shared_ptr<account::Account> account;
  std::shared_ptr<const localapi::LocalApi> local_api;
  std::shared_ptr<library::Library> library;
  std::shared_ptr<library::Runner> runner;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<social::Social> social;
};

}  // namespace vexo::app
