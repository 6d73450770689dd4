#include "library/verify.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "library/file_hash.hpp"
#include "library/install_job.hpp"
#include "library/install_layout.hpp"
#include "library/install_record.hpp"
#include "library/install_tree.hpp"
#include "library/manifest_paths.hpp"
#include "library/progress.hpp"
#include "library/refresh.hpp"
#include "support/async/blocking.hpp"
#include "support/async/channel.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/async/task_group.hpp"
#include "support/log.hpp"
#include "support/system_error.hpp"

namespace vexo::library {

namespace {

namespace stdfs = std::filesystem;

// What one pass over the files found. `broken` counts the files that failed and were deleted, also
// when the pass stopped early with `failure`.
struct Check {
  std::uint64_t broken = 0;
  std::optional<Error> failure;
  std::optional<stdfs::path> dir;  // the install folder, once the pass has found it
};

// Removes what is at `rel` beneath the folder, never through a link; failures are ignored.
void remove_beneath(const stdfs::path& dir, const std::string& rel) {
  try {
    InstallTree::open(dir).remove_file(rel);
  } catch (const std::exception&) {
    // Counted all the same; the repair replaces it.
  }
}

// Whether the file at `rel` has the manifest's size and content. Throws when it cannot be read.
boost::asio::awaitable<bool> file_matches(Library& library, const stdfs::path& dir, const std::string& rel,
                                          const content::File& file) {
  const std::optional<std::string> digest =
      co_await hash_file_in_of_size(library.runtime, dir, rel, file.size);
  co_return digest == file.sha256;
}

// What the look at one file found: whether it matches, or why it could not be read.
struct Looked {
  bool matches = false;
  std::exception_ptr failure;
};

// A look that has ended, and the file in the record it was for.
struct Ended {
  std::size_t index = 0;
  Looked looked;
};

// Looks running at once: two a core this process may run on. Each look reads and hashes on a
// blocking thread, a turn of pieces at a time, and keeps about one core busy (the runtime has a
// blocking thread a core), so a large file holds one core and the others go on with the files after
// it. Between its turns a look hops to its task and back, which on a busy machine can wait a while
// for a core; the second look a core has its turn waiting in the pool by then, so the blocking
// thread goes on with it at once. Each look holds a buffer of hash_read_size, hence the cap.
std::size_t looks_at_once() { return std::clamp<std::size_t>(2 * async::usable_cores(), 2, 32); }

// Looks at one file ahead of the pass, which reports it in the record's order. A path that leads
// outside the folder is not looked at: the pass fails on it when it gets there.
boost::asio::awaitable<void> look_at(Library& library, const stdfs::path& dir, const content::File& file,
                                     std::size_t index, async::Channel<Ended>& ended) {
  Ended done;
  done.index = index;
  try {
    (void)check_manifest_path(dir, file.path);
    const std::string rel = manifest_target(file.path);
    done.looked.matches = co_await file_matches(library, dir, rel, file);
  } catch (...) {
    done.looked.failure = std::current_exception();
  }
  // Unbounded: never waits, and the pass is the only receiver.
  (void)ended.try_send(std::move(done));
}

boost::asio::awaitable<void> check_files(Library& library, const std::string& id,
                                         const async::CancelFlag& cancel, Check& check) {
  const stdfs::path dir = co_await title_folder(library, id);
  check.dir = dir;
  const auto record = co_await async::blocking([&dir] { return read_install_record(dir); });
  if (!record) throw Error::format("{} is not installed", id);
  const auto& files = record->manifest.files;

  ProgressTracker tracker = new_progress(library.events, *library.clock, id);
  tracker.phase = "verifying";
  for (const auto& file : files) tracker.total_bytes += file.size;
  tracker.files_total = files.size();
  emit_progress(tracker, true);

  // Only reads run ahead; deletions, progress and every decision follow the record's order. Looks
  // start in the record's order whenever one ends, however far ahead of the pass that takes them.
  const std::size_t at_once = looks_at_once();
  // The looks share nothing with this task but what they send back, so they run side by side on
  // the runtime's executor.
  async::TaskGroup looks(library.runtime.executor(), cancel);
  async::Channel<Ended> ended;
  std::vector<std::optional<Looked>> found(files.size());
  std::size_t started = 0;
  std::size_t running = 0;
  auto start_looks = [&] {
    for (; started < files.size() && running < at_once; ++started, ++running) {
      looks.spawn(look_at(library, dir, files[started], started, ended));
    }
  };
  std::optional<Error> failure;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const content::File& file = files[i];
      if (cancel.cancelled()) throw cancelled_error();
      start_looks();
      file_done(tracker, i, file.path);
      (void)check_manifest_path(dir, file.path);
      const std::string rel = manifest_target(file.path);
      // Each look that ends makes room for the next, also while this file's own look still runs.
      while (!found[i]) {
        std::optional<Ended> done = co_await ended.receive();
        found[done->index] = std::move(done->looked);
        --running;
        start_looks();
      }
      const Looked looked = std::move(*found[i]);
      found[i].reset();
      if (looked.failure) std::rethrow_exception(looked.failure);
      if (!looked.matches) {
        ++check.broken;
        co_await async::blocking([&dir, &rel] { remove_beneath(dir, rel); });
      }
      tracker.done_bytes += file.size;
      emit_progress(tracker, false);
    }
  } catch (...) {
    failure = Error::from_current();
  }
  // The looks still running use this frame's record and channel: they end before these go. A
  // cancelled task's next wait would throw at once, so the cancel stops throwing here and the wait
  // runs to its end.
  looks.cancel();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  try {
    co_await looks.wait();
  } catch (...) {
    // Each look keeps its own failure; a cancelled one has nothing to say.
  }
  if (failure) check.failure = std::move(failure);
}

}  // namespace

std::optional<Error> remove_file_at(std::filesystem::path path) {
  if (::unlink(path.c_str()) != 0) return system_error(errno);
  return std::nullopt;
}

void start_verify(const std::shared_ptr<Library>& library, std::string id) {
  async::spawn(library->runtime.executor(), verify_install(library, std::move(id)), "verify job");
}

boost::asio::awaitable<void> verify_install(std::shared_ptr<Library> library, std::string id) {
  const async::CancelFlag cancel;
  const auto enter = [&id, &cancel](JobTable& jobs) {
    if (has_job(jobs, id)) return false;
    add_job(jobs, id, cancel);
    return true;
  };
  if (!co_await library->with_jobs(enter)) co_return;
  co_await mark_title(*library, id, TitleStatus::Working, std::nullopt, std::nullopt);

  Check check;
  try {
    // A child of its own, so that the cancel ends it within the read in flight.
    async::TaskGroup job(co_await boost::asio::this_coro::executor, cancel);
    job.spawn(check_files(*library, id, cancel, check));
    co_await job.wait();
  } catch (...) {
    check.failure = Error::from_current();
  }
  // A tree with a deleted file is no longer the release the record names, however the pass ended:
  // out here, because a cancelled pass can no longer wait for anything.
  if (check.broken > 0) {
    try {
      const stdfs::path dir = *check.dir;
      co_await async::blocking([&dir] { remove_beneath(dir, relative_to(dir, install_record_path(dir))); });
    } catch (...) {
      if (!check.failure) check.failure = Error::from_current();
    }
  }
  const auto leave = [&id](JobTable& jobs) { remove_job(jobs, id); };
  co_await library->with_jobs(leave);

  if (check.failure) {
    co_await mark_title(*library, id, TitleStatus::Broken, verify_failed_sentence, check.failure->text());
  } else if (check.broken > 0) {
    log::warn(log::target::library, "verify found files that do not match; repairing",
              {{"title", id}, {"broken", check.broken}});
    start_install(library, id);
  } else {
    try {
      co_await rebuild_library(library);
    } catch (...) {
      // The refresh has put the catalogue's failure on the titles.
    }
  }
}

}  // namespace vexo::library
