#include "account/session_client.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "account/service_error.hpp"
#include "support/http/body_text.hpp"

namespace vexo::account::detail {
namespace {

// Far above any sign-in or session reply; a longer body counts as one that broke off.
constexpr std::uint64_t max_reply_body = 4 * 1024 * 1024;

Error refusal(int status, std::string_view body) {
  auto message = read_error_message(body);
  std::string first = message && !message.value().empty() ? message.value() : fmt::format("HTTP {}", status);
  return Error(fmt::format("{} (HTTP {})", first, status),
               ErrorTag{.kind = ErrorKind::Http, .detail = {}, .status = status});
}

}  // namespace

boost::asio::awaitable<std::string> post_session_body(http::Client& client, std::string url,
                                                      std::string json_body) {
  auto request = http::ClientRequest::post(std::move(url), std::move(json_body), "application/json");
  request.body_limit = max_reply_body;
  // The head, once it arrived: a failure after it is a body that broke off, which counts as an
  // empty body rather than as no reply. Shared because the callback runs on the client's thread.
  auto head = std::make_shared<std::optional<http::ResponseHead>>();
  request.on_head = [head](const http::ResponseHead& h) {
    *head = h;
    return true;
  };
  http::ClientResponse reply;
  try {
    reply = co_await client.request(std::move(request));
  } catch (const Error& e) {
    if (!head->has_value() || e.is(ErrorKind::Cancelled)) throw;
    static_cast<http::ResponseHead&>(reply) = std::move(**head);
    reply.body.clear();
  }
  std::string text = http::body_text(reply.headers, reply.body);
  if (!reply.ok()) throw refusal(reply.status, text);
  co_return text;
}

}  // namespace vexo::account::detail
