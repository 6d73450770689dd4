// A one-time hand-over of a value from one task to another, such as the order to stop a
// running game's watcher. The receiver sees the value, or "sender dropped" when the sender
// went away without sending.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/async/detail/waiter.hpp"
#include "support/error.hpp"

namespace vexo::async {

namespace asio = boost::asio;

template <typename T>
struct OneShot {
 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::shared_ptr<detail::Waiter<std::optional<T>>> waiting;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Sends once; the sender is spent afterwards. False when the receiver is gone (or the
    // sender already spent).
    bool send(T value) {
      auto state = std::move(state_);
      if (!state) return false;
      std::shared_ptr<detail::Waiter<std::optional<T>>> waiting;
      {
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        if (state->receiver_gone) return false;
        waiting = std::move(state->waiting);
        if (!waiting || !waiting->complete(std::move(value))) state->value.emplace(std::move(value));
      }
      return true;
    }

   private:
    friend struct OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
      auto state = std::move(state_);
      if (!state) return;
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      if (state->waiting) std::exchange(state->waiting, nullptr)->fail(dropped());
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // The value once it is sent; throws "sender dropped" when the sender went away without
    // sending (or the value was already received).
    asio::awaitable<T> receive() {
      auto state = state_;
      auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, std::optional<T>)>(
          [state](auto handler) {
            auto waiter = detail::Waiter<std::optional<T>>::make(std::move(handler));
            std::lock_guard lock(state->mutex);
            if (state->value) {
              waiter->complete(std::exchange(state->value, std::nullopt));
            } else if (state->sender_gone) {
              waiter->fail(dropped());
            } else {
              state->waiting = std::move(waiter);
            }
          },
          asio::use_awaitable);
      co_return std::move(*value);
    }

    // The value when it has been sent, without waiting.
    std::optional<T> try_receive() {
      std::lock_guard lock(state_->mutex);
      return std::exchange(state_->value, std::nullopt);
    }

    // True once the sender has sent or gone away.
    bool settled() const {
      std::lock_guard lock(state_->mutex);
      return state_->sender_gone;
    }

   private:
    friend struct OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  static std::exception_ptr dropped() { return std::make_exception_ptr(Error("sender dropped")); }
};

}  // namespace vexo::async
