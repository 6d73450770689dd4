#include "support/async/clock.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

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
