// The account part's one way of asking the session service: a POST of a JSON body whose reply is
// either a record or an error text that always carries the HTTP status.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"

namespace vexo::account {

namespace detail {

// POSTs `json_body` to `url` and returns the reply body as text when the status lies in 200..299.
// No reply: the client's error unchanged. Any other status: "{message} (HTTP {status})" with the
// service's non-empty "message", else "HTTP {status} (HTTP {status})", tagged Http.
boost::asio::awaitable<std::string> post_session_body(http::Client& client, std::string url,
                                                      std::string json_body);

}  // namespace detail

// The reply decoded as T, or an error as post_session_body says, or "decode the reply from {url}"
// over the reader's error. Reads no state, takes no lock, never retries and logs nothing.
template <typename T, typename Body>
boost::asio::awaitable<T> post_session_json(http::Client& client, std::string url, Body body) {
  std::string text = co_await detail::post_session_body(client, url, json::write_compact(body));
  auto record = json::read<T>(text);
  if (!record) throw record.error().to_error().with_context("decode the reply from {}", url);
  co_return std::move(record).value();
}

}  // namespace vexo::account
