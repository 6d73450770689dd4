// The shared application state: built once by setup, owned by the App, lent to every command.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "config/config.hpp"
#include "library/library.hpp"
#include "library/runner.hpp"
#include "localapi/state.hpp"
#include "platform/platform.hpp"
#include "shell/update_feed.hpp"
#include "social/social.hpp"
#include "support/async/mutex.hpp"
#include "support/async/rw_lock.hpp"
#include "support/http/client.hpp"

namespace vexo::app {

// An installer kept with the record it was downloaded for: it is only ever installed for that record.
struct DownloadedUpdate {
  shell::UpdateRecord record;
  std::string installer;  // the whole file, its signature verified
};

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
  // The self-updater's connection to the update feed and the installers' host.
  std::shared_ptr<http::Client> update_client;
  // Every client above and in the parts, for the application's end to shut down.
  std::vector<std::shared_ptr<http::Client>> http_clients;
  // What the last successful check found, and the installer downloaded since; never locked together.
  async::Mutex<std::optional<shell::UpdateRecord>> pending_update;
  async::Mutex<std::optional<DownloadedUpdate>> downloaded_update;
};

}  // namespace vexo::app
