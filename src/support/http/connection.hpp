// What the listener hands each protocol's session; internal to the server.
#pragma once

#include "support/http/router.hpp"
#include "support/http/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace vexo::http::detail {

// Lives as long as its session; the server keeps a weak reference to close it on stop.
// Touched only on the stream's strand.
struct ConnectionState {
  explicit ConnectionState(asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

  void close();

  // How long the next head may take, or the connection sit idle, given `bound`.
  ServerOptions::Duration wait_bound(ServerOptions::Duration bound, const ServerOptions& options) const {
    return trusted ? bound : std::min(bound, options.stranger_timeout);
  }

  beast::tcp_stream stream;
  bool handed_over = false;
  // A request on this connection passed its route's sender check.
  bool trusted = false;
  // Before a drain that only precedes the close: gives up the connection's place. False when
  // too many connections drain already, and the connection should close at once.
  std::function<bool()> leave_place;
};

// `buffer` holds the bytes already read while the protocol was being recognised. The stream's
// expiry, set when the connection began, still bounds the first request head.
asio::awaitable<void> serve_http1(std::shared_ptr<ConnectionState> connection,
                                  std::shared_ptr<const Router> router, ServerOptions options,
                                  beast::flat_buffer buffer);
// `first_head_by`: when the first request head must be complete.
asio::awaitable<void> serve_h2c(std::shared_ptr<ConnectionState> connection,
                                std::shared_ptr<const Router> router, ServerOptions options,
                                beast::flat_buffer buffer,
                                std::chrono::steady_clock::time_point first_head_by);

// The answer to a connection past the server's limit: a plain 503 over HTTP/1.1, then the
// close, after at most the drain timeout of reading what the peer had sent.
asio::awaitable<void> refuse_http1(ConnectionState& connection, const ServerOptions& options);

}  // namespace vexo::http::detail
