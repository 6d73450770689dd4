// The state of one WebSocket client connection, shared by the files that connect it, upgrade it,
// read from it and write to it. Every use runs on the connection's strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "support/http/websocket_client.hpp"
#include "support/http/websocket_transport.hpp"

namespace vexo::http {

struct WebSocketClient::Impl {
  Impl(boost::asio::strand<boost::asio::any_io_executor> strand, bool tls, const WebSocketOptions& options);

  // A failure of the WebSocket layer as the error the caller sees.
  Error translate(const boost::system::error_code& ec) const;

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::ssl::context tls_context;
  boost::beast::websocket::stream<detail::Transport> ws;
  std::uint64_t message_limit;
  boost::beast::flat_buffer buffer;
  bool closed = false;
  bool close_sent = false;
  bool aborted = false;  // dropped by abort(): every later failure says so
};

namespace detail {

struct UpgradeResult {
  boost::system::error_code ec;
  unsigned status = 0;  // of the server's reply to the handshake, when one came
};

// The WebSocket handshake on the open byte stream (TCP, and TLS for wss): a request without
// User-Agent in which each of `headers` replaces a field of the same name or adds one.
boost::asio::awaitable<UpgradeResult> upgrade(std::shared_ptr<WebSocketClient::Impl> impl,
                                              std::string authority, std::string target, Headers headers);

}  // namespace detail
}  // namespace vexo::http
