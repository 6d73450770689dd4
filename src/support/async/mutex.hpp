// An asynchronous mutex that owns the value it guards: `auto g = co_await m.lock(); g->x = 1;`.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

// Waiting tasks get the lock in arrival order. A release hands the lock straight to the next
// waiter and posts its resumption, so it never runs the next holder inside the release. The
// mutex must outlive its guards and its waiting tasks.
template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Releases before the end of the scope; the guard is empty afterwards.
    void unlock() {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner) : owner_(owner) {}
    Mutex* owner_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  asio::awaitable<Guard> lock() {
    if (take_if_free()) co_return Guard(this);
    auto initiate = [this](auto handler) {
      auto waiter = detail::Waiter<>::make(std::move(handler));
      // A cancelled request leaves the queue at once, so the queue holds only live ones.
      waiter->on_cancel([this, cancelled = waiter.get()] { withdraw(cancelled); });
      std::lock_guard lock(mutex_);
      if (waiter->done()) return;
      if (!locked_) {
        locked_ = true;
        waiter->complete();
      } else {
        waiters_.push_back(std::move(waiter));
      }
    };
    co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    if (take_if_free()) return Guard(this);
    return std::nullopt;
  }

  // Tasks waiting for the lock.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  bool take_if_free() {
    std::lock_guard lock(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  void release() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      auto next = std::move(waiters_.front());
      waiters_.pop_front();
      // A cancelled waiter is skipped; the lock passes to the next one.
      if (next->complete()) return;
    }
    locked_ = false;
  }

  void withdraw(const detail::Waiter<>* cancelled) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [cancelled](const auto& waiter) { return waiter.get() == cancelled; });
    if (it != waiters_.end()) waiters_.erase(it);
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Waiter<>>> waiters_;
  T value_{};
};

}  // namespace vexo::async
