// A queue between tasks: many senders, bounded or unbounded, closed once.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

enum class TrySend { Sent, Full, Closed };

// Values come out in the order they went in. Receivers waiting together are served in arrival
// order, as are senders waiting for space. Every wake-up is posted, never run inside the call
// that causes it. The channel must outlive its waiting tasks.
template <typename T>
class Channel {
 public:
  // Unbounded: send never waits.
  Channel() = default;
  // Bounded: send waits while `capacity` values are queued.
  explicit Channel(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("a bounded channel needs room for one value");
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the value, waiting for space when the channel is full. False, with the value
  // dropped, when the channel is (or, while waiting, becomes) closed.
  asio::awaitable<bool> send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return false;
      if (place_locked(value)) co_return true;
    }
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
        [this, &value](auto handler) {
          auto waiter = detail::Waiter<bool>::make(std::move(handler));
          std::lock_guard lock(mutex_);
          if (closed_) {
            waiter->complete(false);
          } else if (place_locked(value)) {
            waiter->complete(true);
          } else {
            senders_.push_back(Sender{std::move(value), std::move(waiter)});
          }
        },
        asio::use_awaitable);
  }

  TrySend try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return TrySend::Closed;
    return place_locked(value) ? TrySend::Sent : TrySend::Full;
  }

  // The next value; nullopt once the channel is closed and every queued value was received.
  asio::awaitable<std::optional<T>> receive() {
    {
      std::lock_guard lock(mutex_);
      if (auto value = take_locked()) co_return value;
      if (closed_) co_return std::nullopt;
    }
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, std::optional<T>)>(
        [this](auto handler) {
          auto waiter = detail::Waiter<std::optional<T>>::make(std::move(handler));
          std::lock_guard lock(mutex_);
          if (auto value = take_locked()) {
            waiter->complete(std::move(value));
          } else if (closed_) {
            waiter->complete(std::nullopt);
          } else {
            receivers_.push_back(std::move(waiter));
          }
        },
        asio::use_awaitable);
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

  // Refuses further values and wakes every waiter: waiting senders get false, waiting
  // receivers nullopt. Values already queued can still be received.
  void close() {
    std::deque<std::shared_ptr<detail::Waiter<std::optional<T>>>> receivers;
    std::deque<Sender> senders;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      receivers.swap(receivers_);
      senders.swap(senders_);
    }
    for (auto& r : receivers) r->complete(std::nullopt);
    for (auto& s : senders) s.waiter->complete(false);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Sender {
    T value;
    std::shared_ptr<detail::Waiter<bool>> waiter;
  };

  // Hands the value to a waiting receiver or queues it when there is room; leaves it untouched
  // otherwise. A live waiting receiver means the queue is empty.
  bool place_locked(T& value) {
    while (!receivers_.empty()) {
      auto receiver = std::move(receivers_.front());
      receivers_.pop_front();
      if (receiver->complete(std::move(value))) return true;  // moved from only on success
    }
    if (capacity_ != 0 && items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    return true;
  }

  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    // The room just made goes to the first sender still waiting.
    while (!senders_.empty()) {
      Sender sender = std::move(senders_.front());
      senders_.pop_front();
      if (sender.waiter->complete(true)) {
        items_.push_back(std::move(sender.value));
        break;
      }
    }
    return value;
  }

  const std::size_t capacity_ = 0;  // 0: unbounded
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::deque<T> items_;
  std::deque<std::shared_ptr<detail::Waiter<std::optional<T>>>> receivers_;
  std::deque<Sender> senders_;
};

}  // namespace vexo::async
