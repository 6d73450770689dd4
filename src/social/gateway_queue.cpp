#include "social/gateway_queue.hpp"

#include <utility>

namespace vexo::social {

namespace {
const std::string resync_request = R"({"type":"resync"})";
}

bool GatewayQueue::push(Slot slot, std::string text) {
  std::lock_guard lock(mutex_);
  if (order_.closed()) return false;
  if (slots_[slot]) {
    // Its turn is queued already; the newer text goes out in its place.
    slots_[slot] = std::move(text);
    return true;
  }
  if (order_.try_send(slot) != async::TrySend::Sent) return false;
  slots_[slot] = std::move(text);
  return true;
}

bool GatewayQueue::push_presence(std::string text) { return push(Presence, std::move(text)); }

bool GatewayQueue::push_resync() { return push(Resync, resync_request); }

std::optional<std::string> GatewayQueue::take(Slot slot) {
  std::lock_guard lock(mutex_);
  return std::exchange(slots_[slot], std::nullopt);
}

boost::asio::awaitable<std::optional<std::string>> GatewayQueue::next() {
  while (auto slot = co_await order_.receive()) {
    if (auto text = take(*slot)) co_return text;
  }
  co_return std::nullopt;
}

std::optional<std::string> GatewayQueue::try_next() {
  while (auto slot = order_.try_receive()) {
    if (auto text = take(*slot)) return text;
  }
  return std::nullopt;
}

void GatewayQueue::close() {
  std::lock_guard lock(mutex_);
  order_.close();
}

bool GatewayQueue::closed() const { return order_.closed(); }

}  // namespace vexo::social
