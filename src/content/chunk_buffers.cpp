#include "content/chunk_buffers.hpp"

#include <utility>

namespace vexo::content {

std::string ChunkBuffers::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return {};
  std::string buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void ChunkBuffers::give(std::string buffer) {
  if (buffer.capacity() > largest_kept_) return;
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (free_.size() < kept_) free_.push_back(std::move(buffer));
}

std::size_t ChunkBuffers::kept() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

void ChunkBuffers::release() {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(free_);
  }
}

}  // namespace vexo::content
