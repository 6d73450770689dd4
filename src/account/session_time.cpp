#include "account/session_time.hpp"

#include <chrono>
#include <limits>

namespace vexo::account {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

async::Clock::TimePoint steady_after(async::Clock::TimePoint from, std::int64_t seconds) {
  using TimePoint = async::Clock::TimePoint;
  if (seconds <= 0) return from;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - from).count();
  if (seconds >= room) return TimePoint::max();
  return from + std::chrono::seconds(seconds);
}

}  // namespace vexo::account
