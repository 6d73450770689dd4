// Turns a chunk's stored bytes, as they arrive, into the chunk's bytes: decompressed when stored as
// zstd, hashed while they are produced, and checked against the chunk's size and hash at the end.
#pragma once

#include "content/chunk.hpp"
#include "content/zstd_stream.hpp"
#include "support/crypto.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::content {

// Failures, in the order they can happen: a decoding error under "decompress the chunk"; for zstd, the
// size text as soon as the output passes the chunk's size (so an oversized body is never held whole);
// at finish, "incomplete frame", the size text for a chunk of the wrong length (a stored chunk's full
// length, which is counted but not kept past the size), or the hash text. After an error the decoder
// is spent.
class ChunkDecoder {
 public:
  // The bytes go into `room` (its contents dropped, its capacity used), which finish() hands back.
  explicit ChunkDecoder(const Chunk& chunk, std::string room = {});

  void feed(std::string_view stored);
  // The chunk's bytes, once they have passed both checks.
  std::string finish();

 private:
  Chunk chunk_;
  std::optional<ZstdStream> zstd_;
  std::string plain_;               // a stored ("none") chunk's bytes so far, never past its size
  std::uint64_t plain_length_ = 0;  // every byte of it that arrived
  crypto::Sha256 digest_;
};

// One-shot form for a whole body. A stored chunk's body becomes the result without a copy.
std::string decode_chunk(std::string stored, const Chunk& chunk);

}  // namespace vexo::content
