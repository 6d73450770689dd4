// One suspended operation of a primitive (a lock request, a receive, a sleep).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/async/cancel.hpp"
#include "support/error.hpp"

namespace vexo::async::detail {

namespace asio = boost::asio;

// Completes exactly once: by its primitive (complete), or by a cancel flag or an Asio
// cancellation signal (fail with a Cancelled error). The completion is always posted to the
// waiting task's executor, never run inside the call that completes it, so a release never
// resumes the next holder on its own stack. Results must be default-constructible (they are
// passed empty on failure).
//
// Once a completion is posted the task may resume on another thread and end, taking the
// initiating function object and possibly the primitive with it: an initiation completes its
// waiter last, after releasing any lock that the resumed task need not take again.
template <typename... Results>
class Waiter : public std::enable_shared_from_this<Waiter<Results...>> {
 public:
  using Signature = void(std::exception_ptr, Results...);

  template <typename H>
  static std::shared_ptr<Waiter> make(H&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    auto waiter = std::shared_ptr<Waiter>(new Waiter(std::move(executor), std::forward<H>(handler)));
    if (slot.is_connected()) {
      slot.template emplace<SlotCanceller>(waiter);
    }
    return waiter;
  }

  // Makes the flag cancel this wait; when it already is cancelled, the wait fails at once.
  void watch(const CancelFlag& flag) {
    auto watch = flag.watch([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    });
    std::lock_guard lock(mutex_);
    if (!done_) watch_ = std::move(watch);
  }

  // Runs (outside any lock) when the wait is cancelled, so the primitive can drop it early.
  // The primitive must tolerate a wait that ends before it is armed: check done() under its own lock.
  void on_cancel(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!done_) on_cancel_ = std::move(fn);
  }

  // The waiting task's executor.
  const asio::any_io_executor& executor() const { return executor_; }

  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Completes with these results; false (and the arguments untouched) when already complete.
  template <typename... Args>
  bool complete(Args&&... results) {
    auto taken = take();
    if (!taken) return false;
    post(std::move(taken->handler), std::exception_ptr(), Results(std::forward<Args>(results))...);
    return true;
  }

  // As complete, from a handler that runs on the waiting task's executor and returns right after
  // (a timer's): the task resumes on this thread, in this handler, instead of waking an idle worker
  // for it while this one goes idle. Not deferred: a handler that the reactor has just handed over is
  // followed in the queue by the reactor itself, so a deferred resumption would wake a worker anyway.
  template <typename... Args>
  bool complete_next(Args&&... results) {
    auto taken = take();
    if (!taken) return false;
    asio::dispatch(executor_,
                   bind(std::move(taken->handler), std::exception_ptr(), Results(std::forward<Args>(results))...));
    return true;
  }

  bool fail(std::exception_ptr error) {
    auto taken = take();
    if (!taken) return false;
    post(std::move(taken->handler), std::move(error), Results()...);
    return true;
  }

  // Fails with a Cancelled error; the primitive's hook runs before the task can resume, so the
  // primitive is still there for it.
  void cancel() {
    auto taken = take();
    if (!taken) return;
    if (taken->on_cancel) taken->on_cancel();
    post(std::move(taken->handler), std::make_exception_ptr(cancelled_error()), Results()...);
  }

 private:
  using Handler = asio::any_completion_handler<Signature>;

  struct SlotCanceller {
    explicit SlotCanceller(const std::shared_ptr<Waiter>& waiter) : waiter(waiter) {}
    void operator()(asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto self = waiter.lock()) self->cancel();
    }
    std::weak_ptr<Waiter> waiter;
  };

  template <typename H>
  Waiter(asio::any_io_executor executor, H&& handler)
      : executor_(std::move(executor)), handler_(std::forward<H>(handler)) {}

  // Posted through a plain function object to the waiting task's executor, captured at the
  // start: the type-erased handler's own executor cannot be posted to.
  template <typename... Args>
  void post(Handler handler, Args&&... args) {
    asio::post(executor_, bind(std::move(handler), std::forward<Args>(args)...));
  }

  template <typename... Args>
  static auto bind(Handler handler, Args&&... args) {
    return [handler = std::move(handler), ... args = std::forward<Args>(args)]() mutable {
      std::move(handler)(std::move(args)...);
    };
  }

  struct Taken {
    Handler handler;
    std::function<void()> on_cancel;
  };

  // Marks the wait done and hands out what completing it needs; nullopt when already done.
  std::optional<Taken> take() {
    CancelFlag::Watch watch;  // ended once the lock is released, as it takes the flag's lock
    std::lock_guard lock(mutex_);
    if (done_) return std::nullopt;
    done_ = true;
    watch = std::move(watch_);
    return Taken{std::move(handler_), std::move(on_cancel_)};
  }

  const asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  bool done_ = false;
  Handler handler_;
  CancelFlag::Watch watch_;
  std::function<void()> on_cancel_;
};

// Suspends the calling task until the initiation's handler is called.
template <typename Signature, typename Initiation>
auto suspend(Initiation&& initiation) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(std::forward<Initiation>(initiation),
                                                                         asio::use_awaitable);
}

}  // namespace vexo::async::detail
