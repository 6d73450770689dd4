// The file in which a release file is put together: opened and sized by the install pipeline, then
// written chunk by chunk at each chunk's offset. Every operation blocks; run them on a blocking thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "support/unique_fd.hpp"

namespace vexo::content {

// Brings the pages of a range that is about to be written into the cache, so that the write itself
// only copies. Advice alone: nothing fails, and it may run beside writes of other ranges of the file.
void prepare_write(int fd, std::uint64_t offset, std::uint64_t length);

// Starts putting what was written to the file on its way to the disk, without waiting for the
// disk, so that it works while the next chunks arrive and the file's sync has little left to do.
// Pages already on their way are left alone. It may wait for room in the disk's queue. Advice
// alone: nothing fails, and the sync still decides what is on the disk.
void start_writeback(int fd);

// Flushes the contents of the file open at `fd` to the disk: every write that ended before the call
// is on the disk when it returns. Writes of other ranges may run beside it. Fails with the system's
// reason.
void sync_file(int fd);

// Writes all of `bytes` at `offset` from the start of the open staging file `fd` (callers bring the
// range in with prepare_write beforehand, outside any lock they hold across the write); an input or
// output failure comes with the system's reason and nothing else. Positional: writes of distinct
// ranges may run on several threads at once.
void write_at(int fd, std::uint64_t offset, std::string_view bytes);

class StagingFile {
 public:
  explicit StagingFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // Opens for reading and writing, creating the file when it is missing and never truncating it.
  // Fails with the system's reason.
  static StagingFile open(const std::filesystem::path& path);

  // Makes the file exactly `size` bytes long, shortening or extending it, with every byte of it given
  // its room on the disk (bytes already written stay as they are). A disk without that much room
  // fails with ENOSPC before anything changes; a file system that cannot reserve room only sets the
  // length.
  void resize(std::uint64_t size);
  // Flushes the file's contents to the disk.
  void sync();

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace vexo::content
