// A game's folder for the install benchmark: a few hundred files of mixed sizes, as a release holds
// them: text and tables that zstd shrinks, media that it cannot, packs that mix both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vexo::bench {

struct SourceTree {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  std::string executable;  // the game's program, a path inside the folder
};

// Writes about `total` bytes under `root` (created), the same bytes for the same `total` every time.
SourceTree write_source_tree(const std::filesystem::path& root, std::uint64_t total);

}  // namespace vexo::bench
