#include "support/async/manual_clock.hpp"

#include <vector>

namespace vexo::async {

// Steady time starts well after the clock's epoch, so code may subtract periods from it freely.
ManualClock::ManualClock(asio::io_context& io, WallTime wall_start)
    : io_(io), wall_start_(wall_start), start_(TimePoint(std::chrono::hours(24 * 365))), now_(start_) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualClock::run_ready() {
  io_.restart();
  io_.poll();
}

void ManualClock::advance(Duration duration) {
  run_ready();
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + duration;
  }
  for (;;) {
    std::vector<std::shared_ptr<detail::Waiter<>>> due;
    {
      std::lock_guard lock(mutex_);
      if (sleepers_.empty() || sleepers_.begin()->first.first > target) break;
      now_ = sleepers_.begin()->first.first;
      while (!sleepers_.empty() && sleepers_.begin()->first.first == now_) {
        due.push_back(std::move(sleepers_.begin()->second));
        sleepers_.erase(sleepers_.begin());
      }
    }
    for (auto& waiter : due) waiter->complete();
    run_ready();
  }
  {
    std::lock_guard lock(mutex_);
    now_ = target;
  }
  run_ready();
}

void ManualClock::arm(TimePoint deadline, std::shared_ptr<detail::Waiter<>> waiter) {
  std::lock_guard lock(mutex_);
  const Key key{deadline, next_arrival_++};
  waiter->on_cancel([this, key] {
    std::lock_guard lock(mutex_);
    sleepers_.erase(key);
  });
  if (waiter->done()) return;
  if (deadline <= now_) {
    waiter->complete();
    return;
  }
  sleepers_.emplace(key, std::move(waiter));
}

}  // namespace vexo::async
