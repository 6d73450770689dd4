/*
 * Converts system clock readings to whole seconds, never below zero.
 */
#include "support/unix_time.hpp"

namespace vexo {

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  // The cast truncates toward zero: 1.9 s gives 1 and -0.5 s already gives 0, so the clamp acts
  // from -1 down.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace vexo
