// The library holder: the title table the page sees, the last catalogue, the running install
// and verify jobs, and a weak link to the runner (the runner's holders own it; the library only
// asks it whether a game runs).
#pragma once

#include "config/config.hpp"
#include "library/title.hpp"
#include "library/title_view.hpp"
#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"
#include "support/async/mutex.hpp"
#include "support/async/runtime.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexo::content {
struct Content;
}
namespace vexo::platform {
struct Platform;
}
namespace vexo::shell {
class AppHandle;
}

namespace vexo::library {

struct Runner;

// Title id to the cancel flag of its install, verify or uninstall job; at most one job per title.
using JobTable = std::unordered_map<std::string, async::CancelFlag>;

struct Library {
  Library(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<async::RwLock<config::Config>> config,
          std::shared_ptr<content::Content> content, std::shared_ptr<platform::Platform> platform,
          async::Runtime& runtime, std::shared_ptr<async::Clock> clock);

  async::RwLock<std::weak_ptr<Runner>> runner;  // empty until attach_runner
  const std::shared_ptr<shell::AppHandle> app;
  const std::shared_ptr<async::RwLock<config::Config>> config;
  const std::shared_ptr<content::Content> content;
  const std::shared_ptr<platform::Platform> platform;
  // Lock order: titles before jobs. Nothing waits for titles while it holds jobs.
  async::RwLock<std::map<std::string, TitleView>> titles;  // in byte order of the ids
  async::RwLock<std::unordered_map<std::string, Title>> catalog;
  async::Mutex<JobTable> jobs;
  // Refreshes are numbered as they begin; the number of the one whose table stands is kept under
  // titles' write lock, so a slow refresh never puts back an older table over a newer one.
  std::atomic<std::uint64_t> refreshes_begun{0};
  std::uint64_t table_from_refresh = 0;
  // Where install and verify jobs run and do their file work; it outlives every task it runs.
  async::Runtime& runtime;
  // The "now" of progress events; never null. Counted, because the library's jobs hold the library
  // and may outlive the application that made the clock.
  const std::shared_ptr<async::Clock> clock;
};

// Every view, in ascending byte order of the title ids, copied under the table's read lock.
boost::asio::awaitable<std::vector<TitleView>> library_snapshot(Library& library);

// The title's install folder: the configured install root joined with `id`, read under the
// settings' read lock. Throws vexo::Error when `id` cannot name a folder.
boost::asio::awaitable<std::filesystem::path> title_folder(Library& library, const std::string& id);

// Stores a weak link to the runner, replacing any earlier one.
boost::asio::awaitable<void> attach_runner(Library& library, std::shared_ptr<Runner> runner);

// The linked runner, or nothing when none was attached or it is gone (no game runs then).
boost::asio::awaitable<std::shared_ptr<Runner>> linked_runner(Library& library);

// Whether the job table, whose lock the caller holds, has an entry for exactly this id.
bool has_job(const JobTable& jobs, const std::string& id);

}  // namespace vexo::library
