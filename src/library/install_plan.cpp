#include "library/install_plan.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "library/file_hash.hpp"
#include "library/install_layout.hpp"
#include "library/journal.hpp"
#include "library/manifest_paths.hpp"
#include "support/error.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;

// The size of a regular file at `path`, or nothing (missing, a folder, unreadable).
std::optional<std::uint64_t> size_on_disk(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = stdfs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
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
bool moved_before_record(const stdfs::path& dir, const content::File& file) {
  if (file.chunks.empty()) return false;
  std::error_code ec;
  if (stdfs::exists(staging_path(dir, file.path), ec) || ec) return false;
  const auto done = read_journal(dir, file);
  for (std::uint64_t i = 0; i < file.chunks.size(); ++i)
    if (!done.contains(i)) return false;
  return true;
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

  std::vector<bool> unchanged(manifest.files.size(), false);
  // Targets that hold the new release's file although the record still names the previous one.
  std::set<stdfs::path> replaced;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const auto& file = manifest.files[i];
    const auto on_disk = size_on_disk(targets[i]);
    const bool moved = moved_before_record(dir, file);
    if (previous) {
      auto found = recorded.find(file.path);
      unchanged[i] = found != recorded.end() && found->second->sha256 == file.sha256 && on_disk == file.size;
    }
    // Without a record nothing says what the file holds, and after a stopped run its journal only
    // says what was moved there: its digest decides.
    if (!unchanged[i] && (!previous || moved) && on_disk == file.size) {
      std::optional<std::string> digest;
      try {
        auto hash = hash_local_file(runtime, targets[i]);
        digest = co_await std::move(hash);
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
        remove_journal(dir, file.path);
      }
    }
  }

  if (previous) {
    for (const auto& file : previous->files) {
      stdfs::path path;
      try {
        path = check_manifest_path(dir, file.path);
      } catch (const Error&) {
        continue;
      }
      if (replaced.contains(path)) continue;
      if (size_on_disk(path) == file.size) lend_chunks(plan.local_chunks, file, path);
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
