/*
 * Keeps one job's counters and turns them into throttled events. The functions that change the
 * tracker write their fields first and emit last, so an event carries the new state. An update
 * held back by the throttle is not queued: its values stay in the tracker and go out with the next
 * event.
 */
#include "library/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "support/json/json.hpp"

namespace vexo::library {

ProgressTracker new_progress(shell::EventSink& events, async::Clock& clock, std::string title) {
  ProgressTracker tracker;
  tracker.events = &events;
  tracker.clock = &clock;
  tracker.title = std::move(title);
  const auto now = clock.now();
  tracker.started = now;
  const auto earliest = async::Clock::TimePoint::min();
  // Within the first 200 ms above the clock's minimum the subtraction would overflow, so the
  // minimum itself is used there.
  tracker.last_emit = now < earliest + progress_interval ? earliest : now - progress_interval;
  return tracker;
}

std::uint64_t bytes_per_second(std::uint64_t done_bytes, async::Clock::Duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // The floor keeps a zero or negative elapsed time from dividing by zero: 500 bytes at 0 s give
  // 500000.
  const double speed = static_cast<double>(done_bytes) / std::max(seconds, 0.001);
  if (!(speed > 0)) return 0;
  // 2^64 as a double; anything at or past it does not fit.
  constexpr double limit = 18446744073709551616.0;
  // Converting a double this large to the integer type would be undefined behaviour.
  if (speed >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

InstallProgress progress_payload(const ProgressTracker& tracker, async::Clock::TimePoint now) {
  return InstallProgress{
      .title = tracker.title,
      .phase = tracker.phase,
      .done_bytes = tracker.done_bytes,
      .total_bytes = tracker.total_bytes,
      .files_done = tracker.files_done,
      .files_total = tracker.files_total,
      .current = tracker.current,
      .bytes_per_second = bytes_per_second(tracker.done_bytes, now - tracker.started),
      .reused_bytes = tracker.reused_bytes,
  };
}

void emit_progress(ProgressTracker& tracker, bool force) {
  const auto now = tracker.clock->now();
  if (!force && now - tracker.last_emit < progress_interval) return;
  // Forced events move this too: after one at 1000 ms, an unforced emit at 1150 is held back and
  // one at 1200 goes out.
  tracker.last_emit = now;
  std::string payload;
  json::write(payload, progress_payload(tracker, now));
  if (tracker.events) tracker.events->emit(shell::events::progress, payload);
}

void begin_downloading(ProgressTracker& tracker, std::uint64_t total_bytes, std::uint64_t files_total) {
  tracker.phase = "downloading";
  tracker.total_bytes = total_bytes;
  tracker.files_total = files_total;
  tracker.done_bytes = 0;
  tracker.reused_bytes = 0;
  // Time spent planning must not lower the download speed. enter_phase leaves this start alone, so
  // later phases still measure from here.
  tracker.started = tracker.clock->now();
  emit_progress(tracker, true);
}

void file_done(ProgressTracker& tracker, std::uint64_t count, const std::string& path) {
  tracker.files_done = count;
  tracker.current = path;
  emit_progress(tracker, false);
}

void enter_phase(ProgressTracker& tracker, std::string phase, std::uint64_t done_bytes,
                 std::uint64_t total_bytes) {
  tracker.phase = std::move(phase);
  tracker.done_bytes = done_bytes;
  tracker.total_bytes = total_bytes;
  emit_progress(tracker, true);
}

}  // namespace vexo::library
