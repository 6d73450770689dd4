// Downloading one chunk from the content network: up to four attempts spread over the content
// bases, a pause after each failed one, and the chunk's bytes only once they have been decompressed
// (when stored so) and have passed their size and digest checks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "content/chunk.hpp"
#include "content/content_sources.hpp"

namespace vexo::content {

inline constexpr std::uint32_t chunk_attempts = 4;
// The pause after failed attempt n is n times this: 400, 800, 1200 and 1600 ms.
inline constexpr std::chrono::milliseconds chunk_retry_step{400};

// One attempt: content_get of `url` (capped at chunk_body_cap), its body decoded as it arrives into
// room from content.chunk_buffers: decompressed when the chunk is stored as zstd ("decompress the
// chunk" over the decoder's error), then the size text ("chunk is {} bytes, the manifest says {}")
// or the digest text ("chunk hashes to {}, expected {}"). On success
// the endpoint whose url is `base` starts counting failures from 0 again. Failures are not reported
// to the endpoint selector here.
boost::asio::awaitable<std::string> download_chunk(const Content& content, std::string base, std::string url,
                                                   Chunk chunk);

// The chunk's bytes from the content network. The hash is checked first, so that a hash that can
// never match fails before any request (the endpoint list's included). Attempt n goes to base
// (n - 1) modulo the number of content_bases, taken once; each failure is logged ("chunk fetch
// failed" at warn), reported to the endpoint selector and followed by a pause of n times 400 ms on
// the selector's clock. After the fourth failure and its pause, fails with that attempt's error
// as it is.
boost::asio::awaitable<std::string> fetch_chunk(const Content& content, Chunk chunk);

}  // namespace vexo::content
