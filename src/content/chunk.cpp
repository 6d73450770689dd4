#include "content/chunk.hpp"

#include "support/crypto.hpp"
#include "support/text.hpp"

#include <zstd.h>

#include <fmt/format.h>
#include <algorithm>

namespace vexo::content {
namespace {

constexpr std::size_t hash_length = 64;
constexpr std::size_t short_hash_chars = 12;
constexpr std::uint64_t body_slack = std::uint64_t{1} << 20;

}  // namespace

std::string_view compression_name(Compression compression) {
  return compression == Compression::Zstd ? "zstd" : "none";
}

void check_chunk_hash(std::string_view hash) {
  if (text::is_lower_hex(hash, hash_length)) return;
  // The hash may be anything the manifest held; show a short, printable part of it.
  throw Error::format("the chunk hash \"{}\" is not {} lowercase hexadecimal digits",
                      text::utf8_lossy(text::truncate_chars(hash, short_hash_chars)), hash_length);
}

std::string_view short_hash(std::string_view hash) { return text::truncate_chars(hash, short_hash_chars); }

std::string chunk_path(const Chunk& chunk) {
  check_chunk_hash(chunk.hash);
  const std::string_view ext = chunk.compression == Compression::Zstd ? ".zst" : ".bin";
  return fmt::format("chunks/{}/{}{}", std::string_view(chunk.hash).substr(0, 2), chunk.hash, ext);
}

Error chunk_size_error(std::uint64_t length, std::uint64_t size) {
  return Error::format("chunk is {} bytes, the manifest says {}", length, size);
}

Error chunk_oversize_error(std::uint64_t size) {
  return Error::format("chunk is more than {} bytes, the manifest says {}", size, size);
}

void verify_chunk_digest(std::uint64_t length, std::string_view digest_hex, const Chunk& chunk) {
  if (length != chunk.size) throw chunk_size_error(length, chunk.size);
  if (digest_hex != chunk.hash) {
    throw Error::format("chunk hashes to {}, expected {}", short_hash(digest_hex), short_hash(chunk.hash));
  }
}

void verify_chunk(std::string_view bytes, const Chunk& chunk) {
  // The length is checked first so that a wrong-sized chunk costs no hashing.
  if (bytes.size() != chunk.size) throw chunk_size_error(bytes.size(), chunk.size);
  verify_chunk_digest(bytes.size(), crypto::sha256_hex(bytes), chunk);
}

std::uint64_t chunk_body_cap(const Chunk& chunk) {
  if (chunk.size >= max_chunk_body || chunk.stored_size >= max_chunk_body) return max_chunk_body;
  std::uint64_t expected = chunk.size;
  if (chunk.compression == Compression::Zstd)
    expected = ZSTD_compressBound(static_cast<std::size_t>(chunk.size));
  return std::min(std::max(expected, chunk.stored_size) + body_slack, max_chunk_body);
}

}  // namespace vexo::content
