// Time stamps that the launcher writes itself: whole seconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>

namespace vexo {

// Whole seconds since 1970-01-01 00:00 UTC, fractions dropped; 0 for an earlier time.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

// unix_seconds of the system clock now. Code that runs on a Clock passes its wall_now() to
// unix_seconds instead, so that tests can set the time.
std::int64_t unix_now();

}  // namespace vexo
