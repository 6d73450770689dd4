#include "library/install_pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "content/channel_pointer.hpp"
#include "content/chunk_buffers.hpp"
#include "content/chunk_staging.hpp"
#include "content/manifest.hpp"
#include "content/staging_file.hpp"
#include "library/file_hash.hpp"
#include "library/install_layout.hpp"
#include "library/install_plan.hpp"
#include "library/install_record.hpp"
#include "library/journal.hpp"
#include "library/manifest_paths.hpp"
#include "library/progress.hpp"
#include "library/refresh.hpp"
#include "shell/system_error.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;

// A file's journal is written after this many finished chunks, and once more at its end.
constexpr unsigned journal_every = 16;

Error from_code(const std::error_code& ec) { return Error(ec.message()); }

void create_folders(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) throw from_code(ec);
}

// Makes a rename, or a file created in it, survive a power cut. Best effort: the file is in place.
void sync_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Execute bits wherever the file may be read, so a game installed here can be started: the bits
// follow the umask the staging file was created under.
void add_execute_bits(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw shell::system_error(errno);
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) throw shell::system_error(errno);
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
  stdfs::path staging_dir;
  ProgressTracker tracker;
  std::shared_ptr<const content::LocalCopies> local_chunks;
};

using SharedStaging = std::shared_ptr<async::Mutex<content::StagingFile>>;

boost::asio::awaitable<void> sync_staging(Run& run, const SharedStaging& staging) {
  auto guard = co_await staging->lock();
  content::StagingFile& file = *guard;
  auto sync = run.library.runtime->blocking([&file] { file.sync(); });
  co_await std::move(sync);
}

// Steps of one file up to its checked staging file; every failure is the caller's to wrap.
boost::asio::awaitable<stdfs::path> assemble_file(Run& run, const content::File& file) {
  const stdfs::path staged = staging_path(run.dir, file.path);
  std::set<std::uint64_t> done = read_journal(run.dir, file);

  auto open = run.library.runtime->blocking([staged, size = file.size] {
    auto opened = with_context(fmt::format("open {}", staged.string()),
                               [&] { return content::StagingFile::open(staged); });
    with_context("reserve space for the file", [&] { opened.resize(size); });
    return opened;
  });
  content::StagingFile opened = co_await std::move(open);
  SharedStaging staging = std::make_shared<async::Mutex<content::StagingFile>>(std::move(opened));

  {
    auto stream = content::fetch_chunks(content::pending_chunks(file, done), run.library.content, run.cancel,
                                        run.local_chunks, staging, *run.library.runtime);
    unsigned since_journal = 0;
    for (;;) {
      auto next = stream.next();
      auto finished = co_await std::move(next);
      if (!finished) break;
      done.insert(finished->index);
      (finished->reused ? run.tracker.reused_bytes : run.tracker.done_bytes) += finished->bytes;
      emit_progress(run.tracker, false);
      if (++since_journal == journal_every) {
        since_journal = 0;
        // The journal never lists a chunk that is not on the disk yet.
        auto sync = sync_staging(run, staging);
        co_await std::move(sync);
        write_journal(run.dir, file.path, file.sha256, done);
      }
    }
  }
  auto sync = sync_staging(run, staging);
  co_await std::move(sync);
  write_journal(run.dir, file.path, file.sha256, done);

  auto hash = hash_local_file(*run.library.runtime, staged);
  const std::string digest = co_await std::move(hash);
  staging.reset();
  if (digest != file.sha256) {
    std::error_code ignored;
    stdfs::remove(staged, ignored);
    remove_journal(run.dir, file.path);
    throw Error::format("{} assembled to {} but the manifest says {}", file.path, content::short_hash(digest),
                        content::short_hash(file.sha256));
  }
  co_return staged;
}

void move_into_place(Run& run, const content::File& file, const stdfs::path& staging_path, bool executable) {
  const stdfs::path target = check_manifest_path(run.dir, file.path);
  create_folders(target.parent_path());
  // Before the rename, so the file is never in place without them.
  if (executable) add_execute_bits(staging_path);
  std::error_code ec;
  stdfs::rename(staging_path, target, ec);
  if (ec) throw from_code(ec).with_context("move {} into place at {}", file.path, target.string());
  sync_folder(target.parent_path());
  // The journal stays until the record names the file: a run stopped before that finds it complete
  // beside no staging file, and keeps the file in place instead of fetching it again.
}

// Once the record is written, the journals of the files it now names are of no further use.
void remove_settled_journals(const Run& run, const InstallPlan& plan) {
  for (const auto& file : plan.write) remove_journal(run.dir, file.path);
  for (const auto& path : plan.settled) remove_journal(run.dir, path);
}

void remove_emptied_folders(const stdfs::path& dir, stdfs::path folder) {
  // Targets are built from the install folder by appending names, so every parent up to it is inside.
  while (folder != dir && folder.native().size() > dir.native().size()) {
    if (::rmdir(folder.c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

void drop_files(Run& run, const std::vector<std::string>& drop) {
  for (const auto& path : drop) {
    const stdfs::path target = check_manifest_path(run.dir, path);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      log::warn(log::target::library, "could not remove a file this release drops",
                {{"target", target.string()}, {"err", shell::system_error(errno).text()}});
    }
    remove_emptied_folders(run.dir, target.parent_path());
  }
}

}  // namespace

boost::asio::awaitable<void> install_release(std::string title, Library& library, async::CancelFlag cancel) {
  if (!library.runtime || !library.clock)
    throw Error("this library was built without a runtime for installs");
  auto locate = title_folder(library, title);
  const stdfs::path dir = co_await std::move(locate);

  std::string channel;
  {
    auto titles = co_await library.titles.read();
    if (auto found = titles->find(title); found != titles->end()) channel = found->second.channel;
  }
  if (channel.empty()) {
    auto config = co_await library.config->read();
    channel = configured_channel(config->channels, title);
  }

  Run run{title,  library, cancel, dir, staging_folder(dir), new_progress(library.app, *library.clock, title),
          nullptr};
  enter_phase(run.tracker, "planning", 0, 0);

  auto read_pointer = content::fetch_channel_pointer(*library.content, *library.platform, title, channel);
  auto pointer = co_await std::move(read_pointer);
  auto read_manifest = content::fetch_manifest(*library.content, std::move(pointer));
  const content::Manifest manifest = co_await std::move(read_manifest);

  const auto previous = read_install_record(dir);

  {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) throw from_code(ec).with_context("create {}", dir.string());
  }

  auto planning = plan_install(*library.runtime, dir, manifest, previous ? &previous->manifest : nullptr);
  InstallPlan plan = co_await std::move(planning);
  log::info(log::target::library, "install planned",
            {{"title", title},
             {"version", manifest.version},
             {"write", plan.write.size()},
             {"delete", plan.drop.size()},
             {"download", plan.download},
             {"reuse", plan.reuse}});

  if (plan.write.empty() && plan.drop.empty()) {
    write_install_record(dir, manifest);
    remove_settled_journals(run, plan);
    co_return;
  }

  begin_downloading(run.tracker, plan.download, plan.write.size());
  // The chunk room kept from file to file is not held past the install, however it ends.
  struct ReleaseChunkBuffers {
    content::ChunkBuffers& buffers;
    ~ReleaseChunkBuffers() { buffers.release(); }
  } release_chunk_buffers{*library.content->chunk_buffers};
  create_folders(run.staging_dir);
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
    stdfs::path staged;
    try {
      auto assemble = assemble_file(run, file);
      staged = co_await std::move(assemble);
    } catch (...) {
      throw Error::from_current().with_context("install {}", file.path);
    }
    const bool executable =
        executables.contains(file.path) || (program && *program == check_manifest_path(dir, file.path));
    move_into_place(run, file, staged, executable);
  }

  enter_phase(run.tracker, "finishing", plan.download, plan.download);
  drop_files(run, plan.drop);
  write_install_record(dir, manifest);
  remove_settled_journals(run, plan);
  {
    std::error_code ignored;
    stdfs::remove_all(run.staging_dir, ignored);
  }
  log::info(log::target::library, "installed", {{"title", title}, {"version", manifest.version}});
}

}  // namespace vexo::library
