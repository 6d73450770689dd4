// Planning an install: which files of the new release must be assembled, which files of the previous
// one go, and which chunks can be copied from files already on disk instead of being fetched.
#pragma once

#include "content/chunk_staging.hpp"
#include "content/manifest.hpp"
#include "support/async/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexo::library {

struct InstallPlan {
  std::vector<content::File> write;  // in manifest order
  std::vector<std::string> drop;     // paths of the previous release, as its record writes them
  // Files of the new release that an earlier run of it moved into place before it stopped: they are
  // kept, and their journals go once the record names them.
  std::vector<std::string> settled;
  content::LocalCopies local_chunks;  // chunk hash to a place on disk that holds it
  std::uint64_t download = 0;         // bytes expected from the network
  std::uint64_t reuse = 0;            // bytes expected from local copies
};

// With the previous release's manifest (from the install record), files are compared by path,
// sha256 and size on disk, and nothing is hashed. Without one (a first install into a folder that
// already holds files, or a repair after the record was deleted), a file on disk at a new path with
// exactly the new size is hashed once: it is kept when it matches, and lends its chunks otherwise.
// Either way, a file whose journal lists all of its chunks while its staging file is gone was moved
// into place by a run that stopped before writing the record: it is hashed once and kept when it
// matches (then it lends the new release's chunks, not the old file's); otherwise that journal is
// stale and is removed. Fails with the manifest path errors, before anything is written.
boost::asio::awaitable<InstallPlan> plan_install(async::Runtime& runtime, const std::filesystem::path& dir,
                                                 const content::Manifest& manifest,
                                                 const content::Manifest* previous);

}  // namespace vexo::library
