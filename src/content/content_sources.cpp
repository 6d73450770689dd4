#include "content/content_sources.hpp"

#include <fmt/format.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "support/error.hpp"
#include "support/http/status.hpp"

namespace vexo::content {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> configured_content_base(const Content& content) {
  std::string base;
  {
    auto config = co_await content.config->read();
    base = config->content_base;
  }
  if (base == config::builtin_content_base()) co_return std::nullopt;
  co_return base;
}

asio::awaitable<std::string> resolve_content_base(const Content& content) {
  if (auto configured = co_await configured_content_base(content)) co_return std::move(*configured);
  co_return co_await content.endpoints->best_endpoint_url();
}

asio::awaitable<std::string> content_url(const Content& content, std::string path) {
  if (path.starts_with("http://") || path.starts_with("https://")) co_return path;
  const std::string base = co_await resolve_content_base(content);
  std::string_view relative = path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  co_return fmt::format("{}/{}", base, relative);
}

asio::awaitable<std::vector<std::string>> content_bases(const Content& content) {
  if (auto configured = co_await configured_content_base(content)) {
    co_return std::vector<std::string>{std::move(*configured)};
  }
  co_return co_await content.endpoints->endpoint_urls();
}

namespace {

asio::awaitable<http::ClientResponse> get(const Content& content, std::string url,
                                          std::optional<std::uint64_t> body_limit,
                                          std::function<void(std::string_view)> on_body) {
  auto request = http::ClientRequest::get(url);
  request.stall_timeout = content.stall_timeout;
  request.minimum_rate = content.minimum_rate;
  request.body_limit = body_limit;
  // Tells a failure before the reply (the address's) from one while reading the body (the
  // client's own). The body of a status that fails the read is never wanted.
  auto head_status = std::make_shared<std::atomic<int>>(0);
  request.on_head = [head_status](const http::ResponseHead& head) {
    head_status->store(head.status);
    return head.ok();
  };
  if (on_body) {
    request.on_body = [on_body = std::move(on_body)](std::string_view piece) {
      on_body(piece);
      return true;
    };
  }
  http::ClientResponse response;
  try {
    response = co_await content.client->request(std::move(request));
  } catch (const std::exception& e) {
    if (http::is_success(head_status->load())) throw;
    throw Error::from(e).context(fmt::format("GET {}", url));
  }
  if (response.status == 404) throw missing_error(url);
  if (!response.ok()) throw http::status_error("GET", url, response.status);
  co_return response;
}

}  // namespace

asio::awaitable<std::string> content_get(const Content& content, std::string url,
                                         std::optional<std::uint64_t> body_limit) {
  http::ClientResponse response = co_await get(content, std::move(url), body_limit, nullptr);
  co_return std::move(response.body);
}

asio::awaitable<void> content_get_streamed(const Content& content, std::string url,
                                           std::optional<std::uint64_t> body_limit,
                                           std::function<void(std::string_view)> on_body) {
  co_await get(content, std::move(url), body_limit, std::move(on_body));
}

}  // namespace vexo::content
