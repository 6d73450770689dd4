#include "content/chunk_decoder.hpp"

#include <algorithm>
#include <utility>

namespace vexo::content {
ChunkDecoder::ChunkDecoder(const Chunk& chunk, std::string room) : chunk_(chunk) {
  if (chunk_.compression == Compression::Zstd) {
    zstd_.emplace(chunk_.size, std::move(room));
  } else {
    plain_ = std::move(room);
    plain_.clear();
    plain_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size, max_chunk_body)));
  }
}

void ChunkDecoder::feed(std::string_view stored) {
  if (zstd_) {
    digest_.update(zstd_->feed(stored));
    return;
  }
  // Past the size the bytes are only counted: the length is reported, the digest never looked at.
  const std::uint64_t room = chunk_.size - std::min<std::uint64_t>(plain_length_, chunk_.size);
  const std::string_view kept =
      stored.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(stored.size(), room)));
  plain_length_ += stored.size();
  digest_.update(kept);
  plain_.append(kept);
}

std::string ChunkDecoder::finish() {
  if (zstd_) {
    std::string bytes = zstd_->finish();
    verify_chunk_digest(bytes.size(), digest_.finish_hex(), chunk_);
    return bytes;
  }
  if (plain_length_ != chunk_.size) throw chunk_size_error(plain_length_, chunk_.size);
  verify_chunk_digest(plain_length_, digest_.finish_hex(), chunk_);
  return std::move(plain_);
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
