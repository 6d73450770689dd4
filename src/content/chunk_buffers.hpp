// Room for chunk bytes that is used again from chunk to chunk. Memory that has been filled once is
// cheap to fill again, while fresh pages each cost the system a fault (and the allocator hands large
// blocks back as soon as they are freed), so the buffers of chunks that are in place go back here.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::content {

class ChunkBuffers {
 public:
  // At most `kept` buffers are kept (one for each chunk in flight), none with more room than
  // `largest_kept` bytes, so that what stays behind after an install is small.
  explicit ChunkBuffers(std::size_t kept = 6, std::size_t largest_kept = std::size_t{16} << 20)
      : kept_(kept), largest_kept_(largest_kept) {}

  // An empty string, with the room of a buffer given back earlier when there is one.
  std::string take();
  // Keeps the string's room for a later take(); its contents are dropped.
  void give(std::string buffer);

  std::size_t kept() const;
  // Drops every buffer kept.
  void release();

 private:
  const std::size_t kept_;
  const std::size_t largest_kept_;
  mutable std::mutex mutex_;
  std::vector<std::string> free_;
};

}  // namespace vexo::content
