#include "library/install_plan.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "library/file_hash.hpp"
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

}  // namespace

boost::asio::awaitable<InstallPlan> plan_install(async::Runtime& runtime, const stdfs::path& dir,
                                                 const content::Manifest& manifest,
                                                 const content::Manifest* previous) {
  InstallPlan plan;

  std::map<std::string, const content::File*> recorded;
  if (previous) {
    for (const auto& file : previous->files) {
      recorded.try_emplace(file.path, &file);
      stdfs::path path;
      try {
        path = check_manifest_path(dir, file.path);
      } catch (const Error&) {
        continue;
      }
      if (size_on_disk(path) == file.size) lend_chunks(plan.local_chunks, file, path);
    }
  }

  // Every target first, so that a bad path fails before anything is hashed.
  std::vector<stdfs::path> targets;
  targets.reserve(manifest.files.size());
  for (const auto& file : manifest.files) targets.push_back(check_manifest_path(dir, file.path));
  check_distinct_targets(manifest);

  std::vector<bool> unchanged(manifest.files.size(), false);
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const auto& file = manifest.files[i];
    const auto on_disk = size_on_disk(targets[i]);
    if (previous) {
      auto found = recorded.find(file.path);
      unchanged[i] = found != recorded.end() && found->second->sha256 == file.sha256 && on_disk == file.size;
    } else if (on_disk == file.size) {
      // Without a record nothing says what the file holds: its digest decides.
      std::optional<std::string> digest;
      try {
        auto hash = hash_local_file(runtime, targets[i]);
        digest = co_await std::move(hash);
      } catch (const std::exception&) {
        // A file that cannot be read is fetched like a missing one.
      }
      if (digest == file.sha256) {
        unchanged[i] = true;
      } else if (digest) {
        lend_chunks(plan.local_chunks, file, targets[i]);
      }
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
