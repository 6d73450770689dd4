// Reading a chunk from a file of the release already installed, in place of downloading it.
#pragma once

#include "content/chunk.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vexo::content {

// Where an installed file already holds a chunk.
struct LocalCopy {
  std::filesystem::path path{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The chunk's bytes from the copy. Fails with "local copy is the wrong length" without touching the disk
// when the copy's length is not the chunk's size; with the system's own message when the file cannot be
// opened or read; with "unexpected end of file" when it ends before offset + length; and with "local copy
// does not hash to the chunk it is supposed to be" for other bytes. Blocking: run it on a blocking thread.
std::string read_local_copy(const LocalCopy& copy, const Chunk& chunk);

}  // namespace vexo::content
