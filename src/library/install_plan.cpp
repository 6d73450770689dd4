#include "library/install_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "library/file_hash.hpp"
#include "library/install_layout.hpp"
#include "library/install_tree.hpp"
#include "library/journal.hpp"
#include "library/manifest_paths.hpp"
#include "support/async/blocking.hpp"
#include "support/error.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;

// The size of a regular file at `rel`, or nothing (missing, a folder, a link, or a link on the way).
std::optional<std::uint64_t> size_on_disk(const InstallTree& tree, const std::string& rel) {
  const auto st = tree.stat(rel);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

// Enters every chunk of `file`, as `path` holds it, unless its hash is already entered.
void lend_chunks(content::LocalCopies& copies, const content::File& file, const stdfs::path& path) {
  std::uint64_t offset = 0;
  for (const auto& chunk : file.chunks) {
    copies.try_emplace(chunk.hash, content::LocalCopy{path, offset, chunk.size});
    offset += chunk.size;
  }
}

// A journal listing every chunk while the staging file is gone: the file was assembled, checked and
// moved into place, and the run stopped before the record named it.
bool moved_before_record(const InstallTree& tree, const content::File& file) {
  if (file.chunks.empty()) return false;
  const stdfs::path& dir = tree.dir();
  if (tree.stat(relative_to(dir, staging_path(dir, file.path)))) return false;
  const auto done = read_journal(dir, file);
  for (std::uint64_t i = 0; i < file.chunks.size(); ++i)
    if (!done.contains(i)) return false;
  return true;
}

// What planning needs to know of the disk, looked up in one go off the async threads.
struct OnDisk {
  std::vector<std::optional<std::uint64_t>> sizes;    // of the new release's targets
  std::vector<bool> moved;                            // moved_before_record, per new file
  std::vector<std::optional<stdfs::path>> old_paths;  // of the previous release's files that pass the checks
  std::vector<std::optional<std::uint64_t>> old_sizes;
};

OnDisk look_at_disk(const stdfs::path& dir, const content::Manifest& manifest,
                    const content::Manifest* previous) {
  const InstallTree tree = InstallTree::open(dir);
  OnDisk disk;
  for (const auto& file : manifest.files) {
    disk.sizes.push_back(size_on_disk(tree, manifest_target(file.path)));
    disk.moved.push_back(moved_before_record(tree, file));
  }
  if (previous) {
    for (const auto& file : previous->files) {
      std::optional<stdfs::path> path;
      std::optional<std::uint64_t> size;
      try {
        path = check_manifest_path(dir, file.path);
        size = size_on_disk(tree, manifest_target(file.path));
      } catch (const Error&) {
      }
      disk.old_sizes.push_back(size);
      disk.old_paths.push_back(std::move(path));
    }
  }
  return disk;
}

}  // namespace

boost::asio::awaitable<InstallPlan> plan_install(async::Runtime& runtime, const stdfs::path& dir,
                                                 const content::Manifest& manifest,
                                                 const content::Manifest* previous) {
  InstallPlan plan;

  std::map<std::string, const content::File*> recorded;
  if (previous) {
    for (const auto& file : previous->files) recorded.try_emplace(file.path, &file);
  }

  // Every target first, so that a bad path fails before anything is hashed.
  std::vector<stdfs::path> targets;
  targets.reserve(manifest.files.size());
  for (const auto& file : manifest.files) targets.push_back(check_manifest_path(dir, file.path));
  check_distinct_targets(manifest);
  const OnDisk disk = co_await async::blocking([&] { return look_at_disk(dir, manifest, previous); });
  std::vector<std::string> stale_journals;

  std::vector<bool> unchanged(manifest.files.size(), false);
  // Targets that hold the new release's file although the record still names the previous one.
  std::set<stdfs::path> replaced;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const auto& file = manifest.files[i];
    const auto on_disk = disk.sizes[i];
    const bool moved = disk.moved[i];
    if (previous) {
      auto found = recorded.find(file.path);
      unchanged[i] = found != recorded.end() && found->second->sha256 == file.sha256 && on_disk == file.size;
    }
    // Without a record nothing says what the file holds, and after a stopped run its journal only
    // says what was moved there: its digest decides.
    if (!unchanged[i] && (!previous || moved) && on_disk == file.size) {
      std::optional<std::string> digest;
      try {
        digest = co_await hash_file_in(runtime, dir, manifest_target(file.path));
      } catch (const std::exception&) {
        // A file that cannot be read is fetched like a missing one.
      }
      if (digest == file.sha256) {
        unchanged[i] = true;
        if (previous) replaced.insert(targets[i]);
      } else if (digest && !previous) {
        lend_chunks(plan.local_chunks, file, targets[i]);
      }
    }
    if (moved) {
      if (unchanged[i]) {
        plan.settled.push_back(file.path);
      } else {
        // It names chunks of a staging file that no longer exists: the file starts afresh.
        stale_journals.push_back(file.path);
      }
    }
  }

  if (!stale_journals.empty()) {
    co_await async::blocking([&] {
      for (const auto& path : stale_journals) remove_journal(dir, path);
    });
  }

  if (previous) {
    for (std::size_t i = 0; i < previous->files.size(); ++i) {
      const auto& file = previous->files[i];
      const auto& path = disk.old_paths[i];
      if (!path || replaced.contains(*path)) continue;
      if (disk.old_sizes[i] == file.size) lend_chunks(plan.local_chunks, file, *path);
    }
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
      if (replaced.contains(targets[i])) lend_chunks(plan.local_chunks, manifest.files[i], targets[i]);
    }
  }

  std::unordered_set<std::string> counted;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (unchanged[i]) continue;
    const auto& file = manifest.files[i];
    for (const auto& chunk : file.chunks) {
      if (plan.local_chunks.contains(chunk.hash)) {
        plan.reuse += chunk.size;
      } else if (counted.insert(chunk.hash).second) {
        plan.download += std::max(chunk.size, chunk.stored_size);
      }
    }
    plan.write.push_back(file);
  }

  if (previous) plan.drop = dropped_paths(previous->files, manifest.files);
  co_return plan;
}

}  // namespace vexo::library
