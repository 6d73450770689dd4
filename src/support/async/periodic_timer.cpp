#include "support/async/periodic_timer.hpp"

#include "support/error.hpp"

namespace vexo::async {

asio::awaitable<void> PeriodicTimer::tick(CancelFlag cancel) {
  if (cancel.cancelled()) throw cancelled_error();
  const Clock::TimePoint now = clock_.now();
  if (!next_ || *next_ <= now) {
    next_ = now + period_;
    co_return;
  }
  const Clock::TimePoint due = *next_;
  co_await clock_.sleep_until(due, std::move(cancel));
  next_ = due + period_;
}

}  // namespace vexo::async
