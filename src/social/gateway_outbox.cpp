#include "social/gateway_outbox.hpp"

#include <utility>

namespace vexo::social {

GatewayOutbox::GatewayOutbox(std::shared_ptr<async::Channel<std::string>> queue) : queue_(std::move(queue)) {}

GatewayOutbox& GatewayOutbox::operator=(GatewayOutbox&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

GatewayOutbox::~GatewayOutbox() { close(); }

bool GatewayOutbox::queue(std::string text) {
  return queue_ && queue_->try_send(std::move(text)) == async::TrySend::Sent;
}

void GatewayOutbox::close() {
  if (auto queue = std::exchange(queue_, nullptr)) queue->close();
}

}  // namespace vexo::social
