// Where content comes from: the configured content base, else the best endpoint the service
// lists, else the built-in base; content paths turned into URLs; the one GET of every read.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "content/chunk_buffers.hpp"
#include "content/endpoints.hpp"
#include "support/async/rw_lock.hpp"
#include "support/http/client.hpp"

namespace vexo::content {

// No byte for this long fails a content transfer, so a stalled read is retried or given up
// instead of hanging a cancel or a shutdown behind it.
inline constexpr std::chrono::seconds content_stall_timeout{30};
// Nor does a transfer that trickles: below 1 KiB/s over 30 s it fails like a stalled one. A real
// content network, even on a slow line shared by six fetches, is far above it.
inline constexpr http::ClientRequest::MinimumRate content_minimum_rate{.bytes_per_second = 1024,
                                                                       .window = std::chrono::seconds(30)};

// The content-delivery holder; no state of its own besides these.
struct Content {
  std::shared_ptr<http::Client> client;  // connect timeout 15 s, no overall timeout
  std::shared_ptr<async::RwLock<config::Config>> config;
  std::shared_ptr<ContentEndpoints> endpoints;  // its clock is the one content delivery waits on
  http::Millis stall_timeout = content_stall_timeout;
  http::ClientRequest::MinimumRate minimum_rate = content_minimum_rate;
  // Room for chunk bytes, kept from one chunk to the next.
  std::shared_ptr<ChunkBuffers> chunk_buffers = std::make_shared<ChunkBuffers>();
};

// content_base copied under the read lock, or nothing when it is the built-in base exactly.
boost::asio::awaitable<std::optional<std::string>> configured_content_base(const Content& content);

// The configured base, else the best endpoint (refreshing a stale list), else the built-in base.
boost::asio::awaitable<std::string> resolve_content_base(const Content& content);

// A path starting "http://" or "https://" as it is; any other joined to the resolved base with
// one "/" after its leading "/" are removed. Never fails.
boost::asio::awaitable<std::string> content_url(const Content& content, std::string path);

// The configured base alone, else every endpoint's url in order (the built-in base alone while
// there are none). Never empty.
boost::asio::awaitable<std::vector<std::string>> content_bases(const Content& content);

// GET without Authorization. 404 fails as Missing with the url; any other status outside
// 200..299 with "GET {url}: HTTP {status}"; a transport failure with the context "GET {url}";
// a body cut off (or past `body_limit`) with the client's own error. Does not retry or log.
boost::asio::awaitable<std::string> content_get(const Content& content, std::string url,
                                                std::optional<std::uint64_t> body_limit = std::nullopt);

// The same GET with the same failures, its body handed to `on_body` piece by piece as it arrives
// (on one of the client's own threads; it must not block) instead of being kept. A failure thrown
// by on_body ends the read with that failure as it is.
boost::asio::awaitable<void> content_get_streamed(const Content& content, std::string url,
                                                  std::optional<std::uint64_t> body_limit,
                                                  std::function<void(std::string_view)> on_body);

}  // namespace vexo::content
