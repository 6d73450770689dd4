#include "library/uninstall.hpp"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "config/title_folder.hpp"
#include "library/install_job.hpp"
#include "library/refresh.hpp"
#include "library/runner.hpp"
#include "support/async/blocking.hpp"
#include "support/error.hpp"

namespace vexo::library {

namespace {

namespace stdfs = std::filesystem;

boost::asio::awaitable<bool> game_runs(Library& library, const std::string& id) {
  auto runner = co_await linked_runner(library);
  if (!runner) co_return false;
  co_return co_await is_running(*runner, id);
}

// Removes the folder and everything under it; a folder that is not there (or whose metadata cannot
// be read) is nothing to remove. A link in its place goes as a link: nothing it points to is touched.
void remove_folder(const stdfs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (ec) throw Error(ec.message()).with_context("remove {}", dir.string());
}

}  // namespace

boost::asio::awaitable<void> uninstall_title(std::shared_ptr<Library> library, std::string id) {
  if (co_await game_runs(*library, id)) throw Error::format("close {} first", id);
  // Uninstall cannot be cancelled; the entry only marks the title busy.
  const async::CancelFlag entry;
  const auto enter = [&id, &entry](JobTable& jobs) {
    if (has_job(jobs, id)) throw Error::format("{} is busy; stop the download first", id);
    config::check_title_folder_name(id);
    add_job(jobs, id, entry);
  };
  co_await library->with_jobs(enter);
  std::optional<Error> failure;
  try {
    // A game started between the first look and the entry's insert is still caught here.
    if (co_await game_runs(*library, id)) throw Error::format("close {} first", id);
    const stdfs::path dir = co_await title_folder(*library, id);
    // A game folder can hold a great many files: the workers go on serving meanwhile.
    auto remove = async::blocking([dir] { remove_folder(dir); });
    co_await std::move(remove);
  } catch (...) {
    failure = Error::from_current();
  }
  const auto leave = [&id](JobTable& jobs) { remove_job(jobs, id); };
  co_await library->with_jobs(leave);
  if (failure) throw std::move(*failure);
  try {
    co_await rebuild_library(library);
  } catch (...) {
    // The refresh has put the catalogue's failure on the titles; the folder is gone all the same.
  }
}

}  // namespace vexo::library
