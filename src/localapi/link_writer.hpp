// The one writer of a game link and the connection it shares with the link's read loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "localapi/link_outbox.hpp"
#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"
#include "support/async/task_group.hpp"
#include "support/http/websocket.hpp"

namespace vexo::localapi {

// The link's WebSocket. Every use is on its executor (the connection's strand).
class LinkSocket {
 public:
  explicit LinkSocket(http::WebSocket ws) : ws_(std::move(ws)), executor_(ws_.executor()) {}

  http::WebSocket& ws() { return ws_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Ends the connection: a read or write in progress fails at once.
  void shut_down();

  bool writing = false;  // a write is in progress

 private:
  http::WebSocket ws_;
  boost::asio::any_io_executor executor_;
  bool shut_ = false;
};

class LinkWriter {
 public:
  explicit LinkWriter(const boost::asio::any_io_executor& executor) : tasks_(executor) {}

  // Resumes once the writer and its watch have ended: nothing holds the connection any more.
  boost::asio::awaitable<void> ended() { return tasks_.wait(); }

 private:
  friend std::shared_ptr<LinkWriter> start_link_writer(std::shared_ptr<LinkSocket>,
                                                       std::shared_ptr<LinkQueue>, async::Clock&,
                                                       async::Clock::Duration);
  // On the connection's strand, as every use of the socket is.
  async::TaskGroup tasks_;
  async::CancelFlag stop_watch_;
};

// Starts `write_game_link`: each queued text goes out as one text message, in order, until
// the queue ends or a write fails; then later puts are refused. A write that moves no byte for
// `stall` shuts the connection down, so a game that stopped reading cannot hold its link.
std::shared_ptr<LinkWriter> start_link_writer(std::shared_ptr<LinkSocket> socket,
                                              std::shared_ptr<LinkQueue> queue, async::Clock& clock,
                                              async::Clock::Duration stall);

}  // namespace vexo::localapi
