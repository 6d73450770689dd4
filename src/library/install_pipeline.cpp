#include "library/install_pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "content/channel_pointer.hpp"
#include "content/chunk_buffers.hpp"
#include "content/chunk_staging.hpp"
#include "content/manifest.hpp"
#include "content/staged_digest.hpp"
#include "content/staging_file.hpp"
#include "library/file_hash.hpp"
#include "library/install_layout.hpp"
#include "library/install_plan.hpp"
#include "library/install_record.hpp"
#include "library/install_tree.hpp"
#include "library/journal.hpp"
#include "library/manifest_paths.hpp"
#include "library/progress.hpp"
#include "library/refresh.hpp"
#include "support/async/blocking.hpp"
#include "support/async/channel.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/system_error.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;

// A file's journal is written after this many finished chunks, and once more at its end.
constexpr unsigned journal_every = 16;

// Execute bits wherever the file may be read, so a game installed here can be started: the bits
// follow the umask the staging file was created under.
void add_execute_bits(const InstallTree& tree, const std::string& rel) {
  const UniqueFd fd = tree.open_file(rel, O_RDONLY);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw system_error(errno);
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && ::fchmod(fd.get(), wanted) != 0) throw system_error(errno);
}

// The parent of a path inside the folder ("" for a file at its top).
std::string folder_part(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// The files that should be started: those the manifest marks, and the release's executable.
std::set<std::string> executable_paths(const content::Manifest& manifest) {
  std::set<std::string> out;
  for (const auto& file : manifest.files)
    if (file.executable) out.insert(file.path);
  return out;
}

struct Run {
  std::string title;
  Library& library;
  async::CancelFlag cancel;
  stdfs::path dir;
  InstallTree tree;
  ProgressTracker tracker;
  std::shared_ptr<const content::LocalCopies> local_chunks;
  // Folders that received files whose move has not been synced yet.
  std::set<std::string> moved_into{};
  // A journal was renamed into place since the journal folder was last synced.
  bool journal_folder_unsynced = false;
};

using SharedStaging = std::shared_ptr<async::Mutex<content::StagingFile>>;

// The staging file's sync and the journal's own write and sync go to the disk side by side; the
// journal is put in place only once both are there, so it never lists a chunk that is not on the
// disk. The sync runs out of the staging file's lock, so chunk writes go on beside it: it covers every
// write that ended before it began, and those are all the journal lists.
// The journal folder is synced beside the next journal's syncs rather than after each rename: until
// then a power loss may leave the journal before, which lists fewer chunks, all of them on the disk.
boost::asio::awaitable<void> sync_and_journal(Run& run, const SharedStaging& staging, const content::File& file,
                                              const std::set<std::uint64_t>& done) {
  int fd = -1;
  {
    auto guard = co_await staging->lock();
    fd = guard->fd();
  }
  async::TaskGroup syncing(co_await boost::asio::this_coro::executor);
  auto sync = [](SharedStaging staging, int fd) -> boost::asio::awaitable<void> {
    // It keeps the file open while it syncs.
    auto work = [staging, fd] { content::sync_file(fd); };
    co_await async::blocking(std::move(work));
  };
  syncing.spawn(sync(staging, fd));
  if (std::exchange(run.journal_folder_unsynced, false)) {
    // Waited for below, whatever happens, so the run outlives it.
    auto sync_journals = [](const Run& run) -> boost::asio::awaitable<void> {
      co_await async::blocking([&run] {
        try {
          run.tree.sync_folder(relative_to(run.dir, journal_folder(run.dir)));
        } catch (const std::exception&) {
          // As with the journal's own failures, the download goes on.
        }
      });
    };
    syncing.spawn(sync_journals(run));
  }

  // Both are waited for, a cancel included, and the journal's temporary file goes on a blocking
  // thread however it ends.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::unique_ptr<fs::PendingReplace> journal;
  std::exception_ptr failure;
  try {
    auto prepare = [&run, &file, &done] { return prepare_journal(run.dir, file.path, file.sha256, done); };
    journal = co_await async::blocking(prepare);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await syncing.wait();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  const bool put = journal && !failure;
  auto finish = [&journal, put] {
    if (put) put_journal_in_place(*journal, fs::FolderSync::Later);
    journal.reset();
  };
  co_await async::blocking(finish);
  if (put) run.journal_folder_unsynced = true;
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  if (failure) std::rethrow_exception(failure);
}

// Puts what the staging file holds so far on its way to the disk, unless that is under way already:
// one at a time, so it never takes more than one of the blocking threads.
void start_writeback(async::TaskGroup& writeback, const SharedStaging& staging, int fd) {
  if (writeback.running() > 0) return;
  auto run = [](SharedStaging staging, int fd) -> boost::asio::awaitable<void> {
    // It keeps the file open while it runs.
    auto start = [staging, fd] { content::start_writeback(fd); };
    co_await async::blocking(std::move(start));
  };
  writeback.spawn_on_group_strand(run(staging, fd));
}

// Reads the ranges of the staging file that the digest comes to and that an earlier run staged.
boost::asio::awaitable<void> hash_staged_ranges(Run& run, const SharedStaging& staging,
                                                content::StagedDigest& digest) {
  while (auto range = digest.next_from_disk()) {
    int fd = -1;
    {
      auto guard = co_await staging->lock();
      fd = guard->fd();
    }
    // Keeps the file open while it reads; the digest is this task's, which waits meanwhile.
    auto read = run.library.runtime.blocking([staging, fd, range = *range, &digest] {
      std::string buffer(std::min<std::uint64_t>(range.length, hash_read_size), '\0');
      std::uint64_t done = 0;
      while (done < range.length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(range.length - done, buffer.size()));
        const std::size_t n = fs::read_at(fd, buffer.data(), want, range.offset + done);
        if (n == 0) break;
        digest.add_from_disk(range, std::string_view(buffer.data(), n));
        done += n;
      }
      digest.end_disk_range(range);
    });
    co_await std::move(read);
  }
}

// A chunk's index and the bytes written for it, on their way to the file's digest.
using WrittenChunk = std::pair<std::uint64_t, std::string>;

// Chunks that may wait for the digest while the pipeline goes on: beyond them, it waits for the
// digest before it takes the next finished chunk, so no more chunks' bytes are held than that.
constexpr std::size_t digest_backlog = 2;

// The file's digest, beside the chunk fetches: what an earlier run staged is read back from the
// staging file, and each chunk written now goes in as it comes, in the order the pipeline took
// them. Once the pipeline has sent the last chunk and closed `written`, the bytes past the chunks
// go in too. A failure closes `written`, so the pipeline stops sending and learns it from the join.
boost::asio::awaitable<void> digest_chunks(Run& run, SharedStaging staging, content::StagedDigest& digest,
                                           async::Channel<WrittenChunk>& written) {
  content::ChunkBuffers& buffers = *run.library.content->chunk_buffers;
  try {
    co_await hash_staged_ranges(run, staging, digest);
    while (auto chunk = co_await written.receive()) {
      digest.add(chunk->first, std::move(chunk->second));
      co_await hash_staged_ranges(run, staging, digest);
      for (auto& spent : digest.take_spent()) buffers.give(std::move(spent));
    }
    co_await hash_staged_ranges(run, staging, digest);
  } catch (...) {
    written.close();
    throw;
  }
}

// Steps of one file up to its checked staging file; every failure is the caller's to wrap.
boost::asio::awaitable<std::string> assemble_file(Run& run, const content::File& file) {
  const stdfs::path staged = staging_path(run.dir, file.path);
  const std::string staged_rel = relative_to(run.dir, staged);
  std::set<std::uint64_t> done = co_await async::blocking([&] { return read_journal(run.dir, file); });

  auto open = run.library.runtime.blocking([&run, staged, staged_rel, size = file.size] {
    // A link planted where the staging file goes is replaced, never written through.
    auto opened = with_context(fmt::format("open {}", staged.string()), [&] {
      return content::StagingFile(run.tree.open_file(staged_rel, O_RDWR | O_CREAT));
    });
    with_context("reserve space for the file", [&] { opened.resize(size); });
    return opened;
  });
  content::StagingFile opened = co_await std::move(open);
  SharedStaging staging = std::make_shared<async::Mutex<content::StagingFile>>(std::move(opened));

  // The file's hash grows from the bytes of each chunk as it is written; what an earlier run left
  // is read back from the staging file once. The digest runs beside the fetches, and this task
  // leaves it alone until it has joined it.
  content::StagedDigest digest(file, done, content::chunks_in_flight);
  async::Channel<WrittenChunk> written(digest_backlog);
  async::TaskGroup digesting(co_await boost::asio::this_coro::executor);
  digesting.spawn(digest_chunks(run, staging, digest, written));
  // The journal on disk lists every chunk in `done`, written this run after the last sync.
  bool journal_current = false;
  bool digest_failed = false;
  std::exception_ptr failure;
  try {
    async::TaskGroup writeback(co_await boost::asio::this_coro::executor);
    const int staging_fd = (co_await staging->lock())->fd();
    auto stream = content::fetch_chunks(content::pending_chunks(file, done), run.library.content, run.cancel,
                                        run.local_chunks, staging, run.library.runtime, true);
    unsigned since_journal = 0;
    for (;;) {
      // No chunk starts while the journal that this one completes is written: that is what bounds
      // the chunks an interrupted run fetches again.
      auto finished = co_await stream.next(since_journal + 1 < journal_every);
      if (!finished) break;
      done.insert(finished->index);
      journal_current = false;
      (finished->reused ? run.tracker.reused_bytes : run.tracker.done_bytes) += finished->bytes;
      emit_progress(run.tracker, false);
      start_writeback(writeback, staging, staging_fd);
      WrittenChunk chunk{finished->index, std::move(finished->written)};
      const bool sent = co_await written.send(std::move(chunk));
      if (!sent) {
        digest_failed = true;
        break;
      }
      if (++since_journal == journal_every) {
        since_journal = 0;
        co_await sync_and_journal(run, staging, file, done);
        journal_current = true;
      }
    }
    written.close();
    // A file whose last chunk was a sixteenth is on the disk and in its journal already.
    if (!digest_failed && !journal_current) {
      co_await sync_and_journal(run, staging, file, done);
    }
  } catch (...) {
    failure = std::current_exception();
    digesting.cancel();
  }
  // The digest uses this frame's staging file, digest and channel: it ends before they go, also
  // when this task was cancelled (whose next wait would otherwise throw at once).
  written.close();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr digest_failure;
  try {
    co_await digesting.wait();
  } catch (...) {
    digest_failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  if (failure) std::rethrow_exception(failure);
  if (digest_failure) std::rethrow_exception(digest_failure);

  const std::string digest_hex = digest.finish_hex();
  staging.reset();
  if (digest_hex != file.sha256) {
    co_await async::blocking([&] {
      try {
        run.tree.remove_file(staged_rel);
      } catch (const std::exception&) {
        // The next run overwrites it chunk by chunk.
      }
      remove_journal(run.dir, file.path);
    });
    throw Error::format("{} assembled to {} but the manifest says {}", file.path,
                        content::short_hash(digest_hex), content::short_hash(file.sha256));
  }
  co_return staged_rel;
}

void move_into_place(Run& run, const content::File& file, const std::string& staged_rel, bool executable) {
  const stdfs::path target = check_manifest_path(run.dir, file.path);
  const std::string target_rel = manifest_target(file.path);
  // A link where one of the file's folders should be is replaced by the folder.
  run.tree.make_folders(folder_part(target_rel));
  // Before the rename, so the file is never in place without them.
  if (executable) add_execute_bits(run.tree, staged_rel);
  try {
    run.tree.rename(staged_rel, target_rel, false);
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("move {} into place at {}", file.path, target.string());
  }
  run.moved_into.insert(folder_part(target_rel));
  // The journal stays until the record names the file: a run stopped before that finds it complete
  // beside no staging file, and keeps the file in place instead of fetching it again.
}

// Once the record is written, the journals of the files it now names are of no further use.
void remove_settled_journals(const Run& run, const InstallPlan& plan) {
  for (const auto& file : plan.write) remove_journal(run.dir, file.path);
  for (const auto& path : plan.settled) remove_journal(run.dir, path);
}

// A file behind a link was never the game's: it is left where it is.
void drop_files(Run& run, const std::vector<std::string>& drop) {
  for (const auto& path : drop) {
    const stdfs::path target = check_manifest_path(run.dir, path);
    const std::string target_rel = manifest_target(path);
    try {
      run.tree.remove_file(target_rel);
    } catch (const std::exception& e) {
      log::warn(log::target::library, "could not remove a file this release drops",
                {{"target", target.string()}, {"err", Error::from(e).text()}});
    }
    run.tree.remove_empty_folders(folder_part(target_rel));
  }
}

}  // namespace

boost::asio::awaitable<void> install_release(std::string title, Library& library, async::CancelFlag cancel) {
  const stdfs::path dir = co_await title_folder(library, title);

  const auto channel_in_table = [&title](const TitleTable& titles) {
    auto found = titles.find(title);
    if (found == titles.end()) return std::string();
    return found->second.channel;
  };
  std::string channel = co_await library.read_titles(channel_in_table);
  if (channel.empty()) {
    auto config = co_await library.config->read();
    channel = configured_channel(config->channels, title);
  }

  ProgressTracker tracker = new_progress(library.events, *library.clock, title);
  enter_phase(tracker, "planning", 0, 0);

  auto pointer = co_await content::fetch_channel_pointer(*library.content, *library.platform, title, channel);
  const content::Manifest manifest = co_await content::fetch_manifest(*library.content, std::move(pointer));

  auto [previous, tree] = co_await async::blocking([&dir] {
    auto record = read_install_record(dir);
    auto tree =
        with_context(fmt::format("create {}", dir.string()), [&] { return InstallTree::create(dir); });
    return std::pair{std::move(record), std::move(tree)};
  });

  Run run{title, library, cancel, dir, std::move(tree), std::move(tracker), nullptr, {}};
  const std::string staging_rel = relative_to(dir, staging_folder(dir));
  auto planning = plan_install(library.runtime, dir, manifest, previous ? &previous->manifest : nullptr);
  InstallPlan plan = co_await std::move(planning);
  log::info(log::target::library, "install planned",
            {{"title", title},
             {"version", manifest.version},
             {"write", plan.write.size()},
             {"delete", plan.drop.size()},
             {"download", plan.download},
             {"reuse", plan.reuse}});

  auto settle = [&] {
    // The record names the files moved into place: their moves last before it does, each folder
    // synced once however many files it received.
    for (const auto& folder : run.moved_into) run.tree.sync_folder(folder);
    write_install_record(dir, manifest);
    remove_settled_journals(run, plan);
  };
  if (plan.write.empty() && plan.drop.empty()) {
    co_await async::blocking(settle);
    co_return;
  }

  begin_downloading(run.tracker, plan.download, plan.write.size());
  // The chunk room kept from file to file is not held past the install, however it ends.
  struct ReleaseChunkBuffers {
    content::ChunkBuffers& buffers;
    ~ReleaseChunkBuffers() { buffers.release(); }
  } release_chunk_buffers{*library.content->chunk_buffers};
  co_await async::blocking([&run, &staging_rel] { run.tree.make_folders(staging_rel); });
  run.local_chunks = std::make_shared<const content::LocalCopies>(std::move(plan.local_chunks));

  const auto executables = executable_paths(manifest);
  // A program path that leads nowhere marks nothing; the launch reports it.
  std::optional<stdfs::path> program;
  if (!manifest.executable.empty()) {
    try {
      program = check_manifest_path(dir, manifest.executable);
    } catch (const Error&) {
    }
  }

  for (std::size_t i = 0; i < plan.write.size(); ++i) {
    const content::File& file = plan.write[i];
    if (cancel.cancelled()) throw cancelled_error();
    file_done(run.tracker, i, file.path);
    std::string staged;
    try {
      staged = co_await assemble_file(run, file);
    } catch (...) {
      throw Error::from_current().with_context("install {}", file.path);
    }
    const bool executable =
        executables.contains(file.path) || (program && *program == check_manifest_path(dir, file.path));
    co_await async::blocking([&] { move_into_place(run, file, staged, executable); });
  }

  enter_phase(run.tracker, "finishing", plan.download, plan.download);
  co_await async::blocking([&] {
    drop_files(run, plan.drop);
    settle();
    run.tree.remove_tree(staging_rel);
  });
  log::info(log::target::library, "installed", {{"title", title}, {"version", manifest.version}});
}

}  // namespace vexo::library
