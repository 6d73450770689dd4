// The progress of one install or verify job as the page sees it: the "progress" event, and the tracker
// a job keeps to fill it, which lets at most one event out per 200 ms unless the phase changes.
#pragma once

#include "support/async/clock.hpp"
#include "support/json/record.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vexo::shell {
class EventSink;
}

namespace vexo::library {

struct InstallProgress {
  std::string title;
  std::string phase;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::string current;
  std::uint64_t bytes_per_second = 0;
  std::uint64_t reused_bytes = 0;

  bool operator==(const InstallProgress&) const = default;
};

constexpr auto json_record(std::type_identity<InstallProgress>) {
  using namespace vexo::json;
  return record(
      "InstallProgress", field("title", &InstallProgress::title), field("phase", &InstallProgress::phase),
      field("done_bytes", &InstallProgress::done_bytes), field("total_bytes", &InstallProgress::total_bytes),
      field("files_done", &InstallProgress::files_done), field("files_total", &InstallProgress::files_total),
      field("current", &InstallProgress::current),
      field("bytes_per_second", &InstallProgress::bytes_per_second),
      field("reused_bytes", &InstallProgress::reused_bytes));
}

inline constexpr std::chrono::milliseconds progress_interval{200};

// One per job, owned and touched by the job's task alone.
struct ProgressTracker {
  shell::EventSink* events = nullptr;  // the application's, which outlives every job
  async::Clock* clock = nullptr;
  std::string title;
  std::string current;
  async::Clock::TimePoint started{};
  async::Clock::TimePoint last_emit{};
  std::string phase = "planning";
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t reused_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
};

// Phase "planning", every counter 0, started now and the last event 200 ms back, so the first
// unforced emit goes out at once. Emits nothing.
ProgressTracker new_progress(shell::EventSink& events, async::Clock& clock, std::string title);

// Sends "progress" with the tracker's state, unless it is not forced and less than 200 ms have passed
// since the last event. Every event that goes out restarts the 200 ms.
void emit_progress(ProgressTracker& tracker, bool force);

// Phase "downloading" with the byte total and file count, done and reused bytes 0, the speed's clock
// restarted; a forced emit.
void begin_downloading(ProgressTracker& tracker, std::uint64_t total_bytes, std::uint64_t files_total);

// files_done := count, current := path; an unforced emit.
void file_done(ProgressTracker& tracker, std::uint64_t count, const std::string& path);

// Sets the phase and both byte counts, then emits forced: the start of "planning" and "finishing".
void enter_phase(ProgressTracker& tracker, std::string phase, std::uint64_t done_bytes,
                 std::uint64_t total_bytes);

// done_bytes / max(elapsed seconds, 0.001), cut toward zero and kept within the unsigned 64-bit range.
std::uint64_t bytes_per_second(std::uint64_t done_bytes, async::Clock::Duration elapsed);

// The event's payload for the tracker as it stands, with the speed measured at `now`.
InstallProgress progress_payload(const ProgressTracker& tracker, async::Clock::TimePoint now);

}  // namespace vexo::library
