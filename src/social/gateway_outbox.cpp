#include "social/gateway_outbox.hpp"

#include <utility>

namespace vexo::social {

GatewayOutbox::GatewayOutbox(std::shared_ptr<GatewayQueue> queue) : queue_(std::move(queue)) {}

GatewayOutbox& GatewayOutbox::operator=(GatewayOutbox&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

GatewayOutbox::~GatewayOutbox() { close(); }

bool GatewayOutbox::queue(std::string text) const { return queue_ && queue_->push_presence(std::move(text)); }

bool GatewayOutbox::queue_resync() const { return queue_ && queue_->push_resync(); }

void GatewayOutbox::close() {
  if (auto queue = std::exchange(queue_, nullptr)) queue->close();
}

}  // namespace vexo::social
