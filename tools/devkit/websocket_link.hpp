// One open WebSocket of a loopback server with its writes queued: any task may send, and the
// messages go out one at a time in the order they were sent.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "support/http/websocket.hpp"

namespace vexo::devkit {

struct WebSocketLink : std::enable_shared_from_this<WebSocketLink> {
  using Write = std::function<boost::asio::awaitable<void>(http::WebSocket&)>;

  explicit WebSocketLink(http::WebSocket socket) : ws(std::move(socket)) {}

  // On the link's executor. A failed write drops what is still queued: the link is gone.
  void send(Write write) {
    queue.push_back(std::move(write));
    if (writing) return;
    writing = true;
    boost::asio::co_spawn(
        ws.executor(),
        [](std::shared_ptr<WebSocketLink> self) -> boost::asio::awaitable<void> {
          while (!self->queue.empty()) {
            auto next = std::move(self->queue.front());
            self->queue.pop_front();
            try {
              co_await next(self->ws);
            } catch (...) {
              self->queue.clear();
            }
          }
          self->writing = false;
        }(shared_from_this()),
        boost::asio::detached);
  }

  void send_text(std::string text) {
    send([text = std::move(text)](http::WebSocket& socket) { return socket.write_text(text); });
  }

  http::WebSocket ws;
  std::deque<Write> queue;
  bool writing = false;
};

}  // namespace vexo::devkit
