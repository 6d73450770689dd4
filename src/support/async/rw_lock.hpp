// An asynchronous read-write lock that owns the value it guards: many readers or one writer.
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

// FIFO-fair: requests are granted in arrival order, so a waiting writer holds back the readers
// that come after it, and the readers queued together behind a writer enter together. Grants
// are posted, never run inside the releasing call. The lock must outlive its guards and its
// waiting tasks.
template <typename T>
class RwLock {
  enum class Mode { Read, Write };

  template <Mode mode>
  class BasicGuard {
   public:
    using Value = std::conditional_t<mode == Mode::Read, const T, T>;

    BasicGuard(BasicGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    BasicGuard& operator=(BasicGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~BasicGuard() { unlock(); }

    Value& operator*() const { return owner_->value_; }
    Value* operator->() const { return &owner_->value_; }
    // Releases before the end of the scope; the guard is empty afterwards.
    void unlock() {
      if (owner_) std::exchange(owner_, nullptr)->release(mode);
    }

   private:
    friend class RwLock;
    explicit BasicGuard(RwLock* owner) : owner_(owner) {}
    RwLock* owner_;
  };

 public:
  using ReadGuard = BasicGuard<Mode::Read>;
  using WriteGuard = BasicGuard<Mode::Write>;

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  asio::awaitable<ReadGuard> read() {
    co_await acquire(Mode::Read);
    co_return ReadGuard(this);
  }
  asio::awaitable<WriteGuard> write() {
    co_await acquire(Mode::Write);
    co_return WriteGuard(this);
  }

  std::optional<ReadGuard> try_read() {
    if (take_if_free(Mode::Read)) return ReadGuard(this);
    return std::nullopt;
  }
  std::optional<WriteGuard> try_write() {
    if (take_if_free(Mode::Write)) return WriteGuard(this);
    return std::nullopt;
  }

 private:
  struct Request {
    Mode mode;
    std::shared_ptr<detail::Waiter<>> waiter;
  };

  asio::awaitable<void> acquire(Mode mode) {
    if (take_if_free(mode)) co_return;
    auto initiate = [this, mode](auto handler) {
      auto waiter = detail::Waiter<>::make(std::move(handler));
      // A cancelled request leaves the queue at once, so it never holds back the ones behind it.
      waiter->on_cancel([this, cancelled = waiter.get()] { withdraw(cancelled); });
      std::lock_guard lock(mutex_);
      if (waiter->done()) return;
      queue_.push_back(Request{mode, std::move(waiter)});
      // The lock may have come free since the fast path looked.
      grant_locked();
    };
    co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
  }

  bool grantable_locked(Mode mode) const { return mode == Mode::Read ? !writer_ : !writer_ && readers_ == 0; }

  bool take_if_free(Mode mode) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || !grantable_locked(mode)) return false;
    hold_locked(mode);
    return true;
  }

  void hold_locked(Mode mode) {
    if (mode == Mode::Read) {
      ++readers_;
    } else {
      writer_ = true;
    }
  }

  // Grants from the front of the queue for as long as the front can enter.
  void grant_locked() {
    while (!queue_.empty() && grantable_locked(queue_.front().mode)) {
      Request next = std::move(queue_.front());
      queue_.pop_front();
      // A cancelled request is skipped.
      if (next.waiter->complete()) hold_locked(next.mode);
    }
  }

  void withdraw(const detail::Waiter<>* cancelled) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [cancelled](const Request& r) { return r.waiter.get() == cancelled; });
    if (it == queue_.end()) return;
    queue_.erase(it);
    grant_locked();
  }

  void release(Mode mode) {
    std::lock_guard lock(mutex_);
    if (mode == Mode::Read) {
      --readers_;
    } else {
      writer_ = false;
    }
    grant_locked();
  }

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Request> queue_;
  T value_{};
};

}  // namespace vexo::async
