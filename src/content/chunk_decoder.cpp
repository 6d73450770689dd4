#include "content/chunk_decoder.hpp"

#include <algorithm>
#include <utility>

namespace vexo::content {
ChunkDecoder::ChunkDecoder(const Chunk& chunk) : chunk_(chunk) {
  if (chunk_.compression == Compression::Zstd) {
    zstd_.emplace(chunk_.size);
  } else {
    plain_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size, max_chunk_body)));
  }
}

void ChunkDecoder::feed(std::string_view stored) {
  if (zstd_) {
    digest_.update(zstd_->feed(stored));
    return;
  }
  if (stored.size() > chunk_.size - plain_.size()) throw chunk_oversize_error(chunk_.size);
  digest_.update(stored);
  plain_.append(stored);
}

std::string ChunkDecoder::finish() {
  std::string bytes = zstd_ ? zstd_->finish() : std::move(plain_);
  verify_chunk_digest(bytes.size(), digest_.finish_hex(), chunk_);
  return bytes;
}

std::string decode_chunk(std::string stored, const Chunk& chunk) {
  if (chunk.compression == Compression::None) {
    verify_chunk(stored, chunk);
    return stored;
  }
  ChunkDecoder decoder(chunk);
  decoder.feed(stored);
  return decoder.finish();
}

}  // namespace vexo::content
