#include "support/async/clock.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <utility>

#include "support/async/blocking.hpp"
#include "support/error.hpp"

namespace vexo::async {

asio::awaitable<void> Clock::sleep_until(TimePoint deadline, CancelFlag cancel) {
  auto initiate = [this, deadline, cancel](auto handler) {
    // Armed before the flag is watched, so that a cancel, which may resume the task at
    // once, never races the clock's own bookkeeping; the flag is copied out first, as
    // this function object may be gone once the waiter completes.
    CancelFlag flag = cancel;
    auto waiter = detail::Waiter<>::make(std::move(handler));
    arm(deadline, waiter);
    waiter->watch(flag);
  };
  co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
}

asio::awaitable<void> Clock::sleep_for(Duration duration, CancelFlag cancel) {
  co_await sleep_until(now() + duration, std::move(cancel));
}

// The runs of one run_blocking_every: each sleep's completion hands the run to the blocking pool, and
// the blocking thread arms the next sleep itself. The awaiting task's waiter completes only at the
// end; cancels come here rather than to it, so that a run in progress ends before the task does.
//
// Owned by the sleep in wait (through its handler) or by the run in progress; the task's waiter and
// its coroutine go with it, so a dropped sleep drops the task as a dropped sleep_until would.
class Clock::Schedule : public std::enable_shared_from_this<Schedule> {
 public:
  Schedule(Clock& clock, TimePoint first, Duration period, std::function<void()> fn)
      : clock_(clock), period_(period), fn_(std::move(fn)), due_(first) {}

  template <typename Handler>
  void start(Handler handler, const CancelFlag& flag) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    executor_ = asio::get_associated_executor(handler);
    pool_ = detail::blocking_pool_of(executor_);
    // Wrapped so that the waiter does not take the task's cancellation slot for itself.
    task_ = detail::Waiter<>::make(asio::bind_executor(
        executor_, [handler = std::move(handler)](std::exception_ptr e) mutable { std::move(handler)(e); }));
    if (slot.is_connected()) slot.template emplace<SlotCanceller>(weak_from_this());
    arm_next();
    auto watch = flag.watch([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    });
    std::lock_guard lock(mutex_);
    watch_ = std::move(watch);
  }

 private:
  struct SlotCanceller {
    explicit SlotCanceller(std::weak_ptr<Schedule> schedule) : schedule(std::move(schedule)) {}
    void operator()(asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto self = schedule.lock()) self->cancel();
    }
    std::weak_ptr<Schedule> schedule;
  };

  void arm_next() {
    auto sleep = detail::Waiter<>::make(
        asio::bind_executor(executor_, [self = shared_from_this()](std::exception_ptr e) { self->wake(e); }));
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      sleep_ = sleep;
    }
    clock_.arm(due_, std::move(sleep));
  }

  // The sleep is over, on the task's executor.
  void wake(std::exception_ptr failure) {
    if (failure) return;  // cancelled, and the task failed with it
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      running_ = true;
    }
    if (pool_) {
      asio::post(*pool_, [self = shared_from_this()] { self->run(); });
    } else {
      run();
    }
  }

  void run() {
    std::exception_ptr failure;
    try {
      fn_();
    } catch (...) {
      failure = std::current_exception();
    }
    bool cancelled;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      cancelled = cancelled_;
      if (failure) cancelled_ = true;
    }
    if (failure) {
      end(failure);
    } else if (cancelled) {
      end(std::make_exception_ptr(cancelled_error()));
    } else {
      due_ += period_;
      arm_next();
    }
  }

  void cancel() {
    std::shared_ptr<detail::Waiter<>> sleep;
    bool running;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      running = running_;
      sleep = sleep_.lock();
    }
    if (sleep) sleep->cancel();
    if (!running) end(std::make_exception_ptr(cancelled_error()));
  }

  void end(std::exception_ptr failure) {
    CancelFlag::Watch watch;  // ended outside this lock, as it takes the flag's lock
    {
      std::lock_guard lock(mutex_);
      watch = std::move(watch_);
    }
    task_->fail(std::move(failure));
  }

  Clock& clock_;
  const Duration period_;
  const std::function<void()> fn_;
  TimePoint due_;  // touched only by the one step of the schedule under way
  asio::any_io_executor executor_;
  asio::thread_pool* pool_ = nullptr;
  std::shared_ptr<detail::Waiter<>> task_;
  std::mutex mutex_;
  bool cancelled_ = false;
  bool running_ = false;
  std::weak_ptr<detail::Waiter<>> sleep_;
  CancelFlag::Watch watch_;
};

asio::awaitable<void> Clock::run_blocking_every(TimePoint first, Duration period, std::function<void()> fn,
                                                CancelFlag cancel) {
  auto initiate = [this, first, period, fn = std::move(fn), cancel](auto handler) mutable {
    // As in sleep_until, nothing of this function object is used once the schedule has started.
    CancelFlag flag = cancel;
    auto schedule = std::make_shared<Schedule>(*this, first, period, std::move(fn));
    schedule->start(std::move(handler), flag);
  };
  co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
}

void SystemClock::arm(TimePoint deadline, std::shared_ptr<detail::Waiter<>> waiter) {
  // The timer is touched only under this mutex: a cancel may come from any thread.
  struct Sleep {
    explicit Sleep(const asio::any_io_executor& executor) : timer(executor) {}
    std::mutex mutex;
    asio::steady_timer timer;
  };
  auto sleep = std::make_shared<Sleep>(waiter->executor());
  waiter->on_cancel([sleep] {
    std::lock_guard lock(sleep->mutex);
    sleep->timer.cancel();
  });
  std::lock_guard lock(sleep->mutex);
  if (waiter->done()) return;
  sleep->timer.expires_at(deadline);
  // The timer's handler runs on the task's executor and does nothing after, so the task goes on on
  // the thread that ran it.
  sleep->timer.async_wait([sleep, waiter](const boost::system::error_code&) { waiter->complete_next(); });
}

}  // namespace vexo::async
