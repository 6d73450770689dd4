// Time for the launcher: every "now" and every wait goes through a Clock, so tests can drive
// long timers with a manual clock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "support/async/cancel.hpp"
#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for periods and deadlines.
  virtual TimePoint now() const = 0;
  // Calendar time, for what the service and the page see.
  virtual WallTime wall_now() const = 0;

  // Resumes once the deadline has passed (at once for a deadline in the past). Throws a
  // Cancelled error when the flag is cancelled first, or when the task's Asio cancellation
  // signal fires, so that shutdown never waits out a period.
  asio::awaitable<void> sleep_until(TimePoint deadline, CancelFlag cancel = CancelFlag::none());
  asio::awaitable<void> sleep_for(Duration duration, CancelFlag cancel = CancelFlag::none());

  // Runs fn where async::blocking would once `first` has passed, and again a period after each run
  // was due; runs that fell due while the task was held up come back to back. Never returns: ends
  // with fn's exception, or with a Cancelled error as sleep_until does, though only once a run in
  // progress has ended. The task itself is not resumed between runs, so each run costs the timer's
  // wake and the blocking thread's, not also a worker's to carry the task from the one to the other.
  asio::awaitable<void> run_blocking_every(TimePoint first, Duration period, std::function<void()> fn,
                                           CancelFlag cancel = CancelFlag::none());

 protected:
  // Completes the waiter once the deadline has passed. The waiter may be cancelled at any
  // moment, even before this is called; the clock should then drop it (Waiter::on_cancel).
  virtual void arm(TimePoint deadline, std::shared_ptr<detail::Waiter<>> waiter) = 0;

 private:
  class Schedule;
};

// The real clocks, with waits on Asio steady timers.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }

 protected:
  void arm(TimePoint deadline, std::shared_ptr<detail::Waiter<>> waiter) override;
};

}  // namespace vexo::async
