// The WebSocket server role: the opening-handshake checks, the upgrade of an HTTP/1.1
// request, and the open connection. Masked client frames only, no subprotocol, no
// extensions (no compression).
#pragma once

#include "support/http/message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::http {

struct WebSocketLimits {
  std::size_t message_max = 64 * 1024 * 1024;  // larger incoming messages close with 1009
  std::size_t frame_max = 16 * 1024 * 1024;    // so do larger frames; at least 65536
  std::size_t write_buffer = 128 * 1024;       // outgoing messages go out in frames of this size
  // Once our side is closed (after a protocol error, say), how long the peer has to end its own.
  std::chrono::steady_clock::duration close_wait = std::chrono::seconds(5);
};

class WebSocket {
 public:
  struct Message {
    bool text;
    std::string data;
  };
  struct CloseReason {
    std::uint16_t code;
    std::string reason;
  };

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The next text or binary message; pings are answered on the way. Nothing once the peer
  // closed (see peer_close), the connection ended or a read failed (see error), a limit
  // breach or an unmasked frame included.
  asio::awaitable<std::optional<Message>> read();

  // One read and one write may be in progress at once, both from tasks on executor().
  // Writes throw vexo::Error when the connection fails.
  asio::awaitable<void> write_text(std::string_view text);
  asio::awaitable<void> write_binary(std::string_view bytes);
  asio::awaitable<void> ping(std::string_view payload = {});
  // Sends a close frame; a read in progress then ends once the peer answers.
  asio::awaitable<void> close(std::uint16_t code, std::string_view reason = {});

  // Closes the connection under the WebSocket at once: operations in progress end with an
  // error and later ones fail. For a writer stuck behind a peer that stopped reading.
  void shut_down();
  // Bytes handed to the connection so far, frame headers included.
  std::uint64_t bytes_written() const;

  std::optional<CloseReason> peer_close() const;
  std::string error() const;  // why the last read ended, empty after a clean close
  asio::any_io_executor executor() const;

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The checks of an opening handshake, in order, each on the first header of its name:
// nothing when the request may be upgraded, else the plain-text refusal.
std::optional<Response> check_websocket_handshake(const Request& request);

using WebSocketTask = std::function<asio::awaitable<void>(WebSocket)>;

// The reply that upgrades a request that passed check_websocket_handshake: the server hands
// the connection over, the 101 goes out ("Connection: upgrade", "Upgrade: websocket",
// "Sec-WebSocket-Accept" and `extra_headers`), and `on_open` runs as its own task with the
// open WebSocket. If the connection fails first, on_open never runs.
Response accept_websocket(const Request& request, WebSocketTask on_open, WebSocketLimits limits = {},
                          Headers extra_headers = {});

}  // namespace vexo::http
