// Ticks at a fixed period, the first at once: `for (;;) { co_await timer.tick(); poll(); }`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"

namespace vexo::async {

class PeriodicTimer {
 public:
  PeriodicTimer(Clock& clock, Clock::Duration period) : clock_(clock), period_(period) {}

  // The first tick comes at once; each later one a period after the one before was due, so
  // the work between ticks does not stretch the period. When the work overran a whole period
  // the tick comes at once and the schedule restarts from then: missed ticks never come in a
  // burst. Throws a Cancelled error as Clock::sleep_until does.
  asio::awaitable<void> tick(CancelFlag cancel = CancelFlag::none());

 private:
  Clock& clock_;
  const Clock::Duration period_;
  std::optional<Clock::TimePoint> next_;
};

}  // namespace vexo::async
