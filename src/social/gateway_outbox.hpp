// The sending end of the live gateway connection's outbound queue. There is one per connection,
// and dropping it closes the queue, so the connection's writer ends the connection from our side
// and nothing more can be queued on it.
#pragma once

#include "social/gateway_queue.hpp"

#include <memory>
#include <string>

namespace vexo::social {

class GatewayOutbox {
 public:
  explicit GatewayOutbox(std::shared_ptr<GatewayQueue> queue);
  GatewayOutbox(GatewayOutbox&& other) noexcept = default;
  GatewayOutbox& operator=(GatewayOutbox&& other) noexcept;
  GatewayOutbox(const GatewayOutbox&) = delete;
  GatewayOutbox& operator=(const GatewayOutbox&) = delete;
  ~GatewayOutbox();

  // Queues a presence text, replacing one not yet sent. False once the connection's queue is
  // closed.
  bool queue(std::string text) const;
  // Queues the request for the whole lists again; false once the queue is closed.
  bool queue_resync() const;

 private:
  void close();
  std::shared_ptr<GatewayQueue> queue_;
};

}  // namespace vexo::social
