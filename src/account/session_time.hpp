// Times computed from the session service's numbers. The service may send any signed 64-bit
// value, so every sum saturates at the end of its range instead of overflowing.
#pragma once

#include <cstdint>

#include "support/async/clock.hpp"

namespace vexo::account {

// a + b, or the nearest end of the signed 64-bit range when the sum lies beyond it.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// `seconds` after `from` on the steady clock (`from` itself for 0 or less); a span that reaches
// past the clock's range gives its last instant, a wait that never ends.
async::Clock::TimePoint steady_after(async::Clock::TimePoint from, std::int64_t seconds);

}  // namespace vexo::account
