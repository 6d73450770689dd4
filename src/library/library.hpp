// The library holder: the title table the page sees, the catalogue's entries, the running install,
// verify and uninstall jobs, and a weak link to the runner (the runner's holders own it; the library only asks it
// whether a game runs).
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
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexo::content {
struct Content;
}
namespace vexo::platform {
struct Platform;
}
namespace vexo::shell {
class EventSink;
}

namespace vexo::library {

struct Runner;

// Title id to the cancel flag of its install, verify or uninstall job; at most one job per title.
using JobTable = std::unordered_map<std::string, async::CancelFlag>;
// Title id to the view the page sees, in byte order of the ids.
using TitleTable = std::map<std::string, TitleView>;

namespace detail {
// A step that hands back a task would run that task after the lock is gone.
template <typename T>
inline constexpr bool is_task = false;
template <typename T>
inline constexpr bool is_task<boost::asio::awaitable<T>> = true;
}  // namespace detail

struct Library {
  Library(shell::EventSink& events, std::shared_ptr<async::RwLock<config::Config>> config,
          std::shared_ptr<content::Content> content, std::shared_ptr<platform::Platform> platform,
          async::Runtime& runtime, std::shared_ptr<async::Clock> clock);

  shell::EventSink& events;
  const std::shared_ptr<async::RwLock<config::Config>> config;
  const std::shared_ptr<content::Content> content;
  const std::shared_ptr<platform::Platform> platform;
  // Where install and verify jobs run and do their file work; it outlives every task it runs.
  async::Runtime& runtime;
  // The "now" of progress events; never null.
  const std::shared_ptr<async::Clock> clock;
  // The catalogue's entries by title id, empty when the holder is built.
  async::RwLock<std::unordered_map<std::string, Title>> catalog;

  // The title table and the job table are reached only through these, each of which runs `f` on
  // the table under its lock and returns what `f` returns. `f` runs to its end without waiting for
  // anything, so no one ever waits for the titles while holding the jobs: the one step that holds
  // both, put_refreshed_table, takes the titles first.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&, const TitleTable&>> read_titles(F f);
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&, TitleTable&>> change_titles(F f);
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&, JobTable&>> with_jobs(F f);

  // The number of a refresh that begins now; later ones get larger numbers.
  std::uint64_t begin_refresh() { return ++refreshes_begun_; }
  // Puts what refresh `refresh` built in place of the title table, unless a refresh that began
  // later has already put its own (false then, and nothing changes). A job that began while the
  // views were built marked its title on the table being replaced: such a title is marked working
  // again, with the jobs' lock taken under the titles' write lock.
  boost::asio::awaitable<bool> put_refreshed_table(std::uint64_t refresh, TitleTable table);

 private:
  friend boost::asio::awaitable<void> attach_runner(Library& library, std::shared_ptr<Runner> runner);
  friend boost::asio::awaitable<std::shared_ptr<Runner>> linked_runner(Library& library);

  async::RwLock<std::weak_ptr<Runner>> runner_;  // empty until attach_runner
  async::RwLock<TitleTable> titles_;
  async::Mutex<JobTable> jobs_;
  // Refreshes are numbered as they begin; the number of the one whose table stands is kept under
  // titles_' write lock, so a slow refresh never puts back an older table over a newer one.
  std::atomic<std::uint64_t> refreshes_begun_{0};
  std::uint64_t table_from_refresh_ = 0;
};

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, const TitleTable&>> Library::read_titles(F f) {
  static_assert(!detail::is_task<std::invoke_result_t<F&, const TitleTable&>>);
  auto titles = co_await titles_.read();
  co_return f(std::as_const(*titles));
}

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, TitleTable&>> Library::change_titles(F f) {
  static_assert(!detail::is_task<std::invoke_result_t<F&, TitleTable&>>);
  auto titles = co_await titles_.write();
  co_return f(*titles);
}

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, JobTable&>> Library::with_jobs(F f) {
  static_assert(!detail::is_task<std::invoke_result_t<F&, JobTable&>>);
  auto jobs = co_await jobs_.lock();
  co_return f(*jobs);
}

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
