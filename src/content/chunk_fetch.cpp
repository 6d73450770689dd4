#include "content/chunk_fetch.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "content/chunk_decoder.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::content {

namespace asio = boost::asio;

asio::awaitable<std::string> download_chunk(const Content& content, std::string base, std::string url,
                                            Chunk chunk) {
  // Decoded and hashed as the body arrives, into room kept from earlier chunks: the body itself is
  // never held, and the bytes are still in cache when they are hashed.
  auto decoder = std::make_shared<ChunkDecoder>(chunk, content.chunk_buffers->take());
  auto read = content_get_streamed(content, std::move(url), chunk_body_cap(chunk),
                                   [decoder](std::string_view piece) { decoder->feed(piece); });
  co_await std::move(read);
  std::string bytes = decoder->finish();
  co_await content.endpoints->record_endpoint_success(std::move(base));
  co_return bytes;
}

asio::awaitable<std::string> fetch_chunk(const Content& content, Chunk chunk) {
  // Before the bases: taking them may refresh the endpoint list, which is a request too.
  const std::string path = chunk_path(chunk);
  const std::vector<std::string> bases = co_await content_bases(content);
  if (bases.empty()) throw Error("there is no content base to fetch the chunk from");

  std::optional<Error> last;
  for (std::uint32_t attempt = 1; attempt <= chunk_attempts; ++attempt) {
    const std::string& base = bases[(attempt - 1) % bases.size()];
    std::optional<Error> failure;
    try {
      co_return co_await download_chunk(content, base, fmt::format("{}/{}", base, path), chunk);
    } catch (...) {
      failure = Error::from_current();
    }
    // A task that is being dropped stops here: no report, no pause, no further attempt.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (failure->is(ErrorKind::Cancelled) || state.cancelled() != asio::cancellation_type::none) {
      throw std::move(*failure);
    }
    log::warn(
        log::target::content, "chunk fetch failed",
        {{"chunk", short_hash(chunk.hash)}, {"attempt", attempt}, {"base", base}, {"err", failure->text()}});
    co_await content.endpoints->record_endpoint_failure(base);
    last = std::move(failure);
    co_await content.endpoints->clock().sleep_for(chunk_retry_step * attempt);
  }
  throw std::move(*last);
}

}  // namespace vexo::content
