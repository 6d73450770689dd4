// What the listener hands each protocol's session; internal to the server.
#pragma once

#include "support/http/router.hpp"
#include "support/http/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

namespace vexo::http::detail {

// Lives as long as its session; the server keeps a weak reference to close it on stop.
// Touched only on the stream's strand.
struct ConnectionState {
  explicit ConnectionState(asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

  void close();

  beast::tcp_stream stream;
  bool handed_over = false;
};

// `buffer` holds the bytes already read while the protocol was being recognised.
asio::awaitable<void> serve_http1(std::shared_ptr<ConnectionState> connection,
                                  std::shared_ptr<const Router> router, ServerOptions options,
                                  beast::flat_buffer buffer);
asio::awaitable<void> serve_h2c(std::shared_ptr<ConnectionState> connection,
                                std::shared_ptr<const Router> router, beast::flat_buffer buffer);

}  // namespace vexo::http::detail
