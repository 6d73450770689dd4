#include "support/async/clock.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

namespace vexo::async {

asio::awaitable<void> Clock::sleep_until(TimePoint deadline, CancelFlag cancel) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, deadline, &cancel](auto handler) {
        auto waiter = detail::Waiter<>::make(std::move(handler));
        waiter->watch(cancel);
        arm(deadline, std::move(waiter));
      },
      asio::use_awaitable);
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
  sleep->timer.async_wait([sleep, waiter](const boost::system::error_code&) { waiter->complete(); });
}

}  // namespace vexo::async
