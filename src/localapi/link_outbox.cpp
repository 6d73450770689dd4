/*
 * Counts a text's bytes before queueing it and gives them back when it is refused, written or
 * dropped, so the atomic total bounds what producers on several threads can queue.
 */
#include "localapi/link_outbox.hpp"

#include <utility>

namespace vexo::localapi {

LinkQueue::LinkQueue(std::size_t byte_cap, std::function<void()> on_overflow)
    : cap_(byte_cap), on_overflow_(std::move(on_overflow)) {}

bool LinkQueue::put(std::string text) {
  if (writer_gone_.load() || overflowed_.load()) return false;
  const std::size_t size = text.size();
  const std::size_t before = pending_.fetch_add(size);
  // With a cap of 100 and 90 pending, 10 more bytes fit and 11 overflow.
  if (before + size > cap_) {
    pending_.fetch_sub(size);
    // The exchange lets just one of several racing puts run the callback.
    if (!overflowed_.exchange(true) && on_overflow_) on_overflow_();
    return false;
  }
  if (texts_.try_send(std::move(text)) != async::TrySend::Sent) {
    pending_.fetch_sub(size);
    return false;
  }
  return true;
}

boost::asio::awaitable<std::optional<std::string>> LinkQueue::next() {
  if (writer_gone_.load() || overflowed_.load()) co_return std::nullopt;
  auto text = co_await texts_.receive();
  // Checked again because the overflow may have come during the wait.
  if (overflowed_.load()) co_return std::nullopt;
  co_return text;
}

boost::asio::awaitable<void> LinkQueue::senders_gone() { co_await senders_.receive(); }

void LinkQueue::end_writer() {
  writer_gone_.store(true);
  texts_.close();
  while (auto dropped = texts_.try_receive()) pending_.fetch_sub(dropped->size());
}

LinkSender::LinkSender(std::shared_ptr<LinkQueue> queue)
    : queue_(queue), registration_(std::make_shared<Registration>(std::move(queue))) {}

}  // namespace vexo::localapi
