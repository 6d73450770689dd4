// A WebSocket client (ws and wss) on Boost.Beast, with the handshake headers under the
// caller's control.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/http/client.hpp"
#include "support/http/message.hpp"

namespace vexo::http {

struct WebSocketOptions {
  // The handshake sends Host, Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key
  // and nothing else but these: each replaces a field of the same name or adds one.
  Headers headers;
  // Bounds name resolution, TCP, TLS and the handshake together; none: no bound of our own.
  std::optional<Millis> connect_timeout;
  // TCP keep-alive tuned so that a silent dead peer fails the connection after about this long
  // (unacknowledged writes too); none: the system's defaults.
  std::optional<std::chrono::seconds> keep_alive;
  // How long our own close waits for the peer's answering close frame before the socket is
  // dropped; none: as long as the peer takes.
  std::optional<Millis> close_timeout;
  std::uint64_t message_limit = 64ull << 20;
  std::uint64_t frame_limit = 16ull << 20;
};

struct CloseReason {
  std::uint16_t code = 1000;
  std::string reason;
};

struct WebSocketMessage {
  enum class Kind { Text, Binary, Close };
  Kind kind = Kind::Text;
  std::string data;
  // For Close: what the server's close frame said; none when it carried no status.
  std::optional<CloseReason> close;
};

// One connection. A read and a write (or a close) may be outstanding at the same time, from
// any threads; pings from the server are answered while a read is outstanding. Failures
// throw vexo::Error with the WebSocket layer's message; a connect timeout is tagged Timeout.
class WebSocketClient {
 public:
  // url: "ws://host[:port]/path" or "wss://..." (TLS 1.2 or 1.3, the system's trusted roots,
  // the host as server name and checked against the certificate).
  static boost::asio::awaitable<std::unique_ptr<WebSocketClient>> connect(std::string url,
                                                                          WebSocketOptions options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The next message; a Close message when the server closed the connection. Reading again
  // after that fails. A connection that ends without a closing handshake fails the read.
  boost::asio::awaitable<WebSocketMessage> read();
  boost::asio::awaitable<void> write_text(std::string text);
  // Sends a close frame (without a status when reason is none). The server's answering close
  // frame is then delivered to an outstanding or later read.
  boost::asio::awaitable<void> close(std::optional<CloseReason> reason = std::nullopt);
  // Drops the connection at once, without a closing handshake: outstanding and later
  // operations fail. Safe from any thread, and more than once.
  void abort();

  struct Impl;

 private:
  explicit WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo::http
