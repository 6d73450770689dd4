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
    // sending (or the value was already received). A receive in progress when this receiver is
    // destroyed or assigned over throws "receiver dropped"; on a moved-from receiver it throws
    // that at once.
    asio::awaitable<T> receive() {
      if (!state_) throw receiver_dropped();
      auto state = state_;
      auto initiate = [state](auto handler) {
        // A local copy: the function object may be gone once the waiter completes.
        auto keep = state;
        auto waiter = detail::Waiter<std::optional<T>>::make(std::move(handler));
        std::lock_guard lock(keep->mutex);
        if (keep->value) {
          waiter->complete(std::exchange(keep->value, std::nullopt));
        } else if (keep->sender_gone) {
          waiter->fail(dropped());
        } else if (keep->receiver_gone) {
          waiter->fail(std::make_exception_ptr(receiver_dropped()));
        } else {
          keep->waiting = std::move(waiter);
        }
      };
      auto value = co_await detail::suspend<void(std::exception_ptr, std::optional<T>)>(std::move(initiate));
      co_return std::move(*value);
    }

    // The value when it has been sent, without waiting; nothing on a moved-from receiver.
    std::optional<T> try_receive() {
      if (!state_) return std::nullopt;
      std::lock_guard lock(state_->mutex);
      return std::exchange(state_->value, std::nullopt);
    }

    // True once the sender has sent or gone away; a moved-from receiver has nothing to wait for.
    bool settled() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->sender_gone;
    }

   private:
    friend struct OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
      auto state = std::move(state_);
      if (!state) return;
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      state->value.reset();
      // A receive still waiting would otherwise never resume, and its frame would never be freed.
      if (state->waiting)
        std::exchange(state->waiting, nullptr)->fail(std::make_exception_ptr(receiver_dropped()));
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  static std::exception_ptr dropped() { return std::make_exception_ptr(Error("sender dropped")); }
  static Error receiver_dropped() { return Error("receiver dropped"); }
};

}  // namespace vexo::async
