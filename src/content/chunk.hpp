// A chunk of a release file as the manifest lists it, where it lives on the content network, and the
// checks its bytes must pass before they are used.
#pragma once

#include "support/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::content {

enum class Compression { None, Zstd };

// "none" or "zstd", the manifest's spelling.
std::string_view compression_name(Compression compression);

// One entry of a file's chunk list, fields in the manifest's order.
struct Chunk {
  std::string hash{};             // SHA-256 of the decompressed bytes, 64 lowercase hex digits
  std::uint64_t size = 0;         // length after decompression; checked on every fetch
  std::uint64_t stored_size = 0;  // length as stored; for byte counts only, never checked
  Compression compression = Compression::None;
};

// Refuses a hash that is not exactly 64 lowercase hexadecimal digits. Such a hash can never match a
// digest, and it is cut into folder names and messages, so it is stopped before any path or request.
void check_chunk_hash(std::string_view hash);

// The first 12 characters of a hash, for log fields and messages; never splits a UTF-8 character.
std::string_view short_hash(std::string_view hash);

// "chunks/{first 2}/{hash}.zst" (or ".bin" for a stored chunk); refuses a hash check_chunk_hash refuses.
std::string chunk_path(const Chunk& chunk);

// Fails with "chunk is {} bytes, the manifest says {}" when the length differs from the chunk's size,
// else with "chunk hashes to {}, expected {}" (first 12 characters of each) when the digest, as 64
// lowercase hex digits, is not the chunk's hash text.
void verify_chunk(std::string_view bytes, const Chunk& chunk);

// The same two checks for bytes that were hashed as they came, given their length and digest.
void verify_chunk_digest(std::uint64_t length, std::string_view digest_hex, const Chunk& chunk);

// "chunk is {} bytes, the manifest says {}".
Error chunk_size_error(std::uint64_t length, std::uint64_t size);
// For output cut off as soon as it passed the size, whose full length is never learnt:
// "chunk is more than {size} bytes, the manifest says {size}".
Error chunk_oversize_error(std::uint64_t size);

// The largest body accepted when a chunk is downloaded. Anything a sound publisher stores fits: the
// stored size (which is not trusted to be right, so never less than the chunk itself) or, for zstd,
// the library's worst-case bound for the chunk's size, plus 1 MiB for frame overhead; never more than
// max_chunk_body.
std::uint64_t chunk_body_cap(const Chunk& chunk);

inline constexpr std::uint64_t max_chunk_body = std::uint64_t{256} << 20;

}  // namespace vexo::content
