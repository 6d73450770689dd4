/*
 * Drives a progress tracker on a clock moved by hand and reads back the JSON events it sends to a
 * recording sink. The tests write the tracker's counters directly, as a running download would,
 * then send an event and compare. Two things decide what comes out: the 200 ms window that holds
 * back unforced events, and the start of the download, from which the speed is counted.
 */
#include "library/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::library {
namespace {

using namespace std::chrono_literals;

// Members are built in the order they are declared, so the loop and the sink must stand before the
// tracker made from them.
struct ProgressRig {
  testkit::TestLoop loop;
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  ProgressTracker tracker = new_progress(*handle, loop.clock(), "t1");

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : handle->payloads("progress")) out.push_back(nlohmann::json::parse(p));
    return out;
  }
};

TEST(Progress, PayloadKeysInOrder) {
  ProgressRig rig;
  emit_progress(rig.tracker, false);
  ASSERT_EQ(rig.handle->payloads("progress").size(), 1u);
  // Compared as text, because parsing into nlohmann::json sorts the keys and would hide a changed
  // order.
  EXPECT_EQ(rig.handle->payloads("progress")[0],
            R"({"title":"t1","phase":"planning","done_bytes":0,"total_bytes":0,"files_done":0,)"
            R"("files_total":0,"current":"","bytes_per_second":0,"reused_bytes":0})");
}

TEST(Progress, UnforcedEventsAtMostOnePer200Milliseconds) {
  ProgressRig rig;
  // The first unforced emit goes out at once: the last one lies 200 ms back.
  emit_progress(rig.tracker, false);
  rig.loop.advance(199ms);
  emit_progress(rig.tracker, false);
  EXPECT_EQ(rig.events().size(), 1u);
  rig.loop.advance(1ms);
  emit_progress(rig.tracker, false);
  EXPECT_EQ(rig.events().size(), 2u);
  // A forced emit always goes out and restarts the window.
  rig.loop.advance(50ms);
  // Were the window still counted from the second event, the unforced emit 199 ms after this one
  // would be 249 ms late and would go out.
  emit_progress(rig.tracker, true);
  EXPECT_EQ(rig.events().size(), 3u);
  rig.loop.advance(199ms);
  emit_progress(rig.tracker, false);
  EXPECT_EQ(rig.events().size(), 3u);
  rig.loop.advance(1ms);
  emit_progress(rig.tracker, false);
  EXPECT_EQ(rig.events().size(), 4u);
}

TEST(Progress, FirstFileRightAfterDownloadingStartsWaitsForTheNextEvent) {
  ProgressRig rig;
  begin_downloading(rig.tracker, 1000, 3);
  // begin_downloading has just sent an event at this same instant, so this one is held back. The
  // tracker still remembers the file, and the next event carries it.
  file_done(rig.tracker, 0, "bin/game");
  auto events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "downloading");
  EXPECT_EQ(events[0]["total_bytes"], 1000);
  EXPECT_EQ(events[0]["files_total"], 3);
  EXPECT_EQ(events[0]["current"], "");

  rig.tracker.done_bytes += 400;
  rig.loop.advance(200ms);
  emit_progress(rig.tracker, false);
  events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["current"], "bin/game");
  EXPECT_EQ(events[1]["files_done"], 0);
  EXPECT_EQ(events[1]["done_bytes"], 400);
  // 400 bytes in 200 ms make 2000 bytes per second.
  EXPECT_EQ(events[1]["bytes_per_second"], 2000);
}

TEST(Progress, DownloadingResetsTheCountsButKeepsTheFile) {
  ProgressRig rig;
  rig.tracker.done_bytes = 7;
  rig.tracker.reused_bytes = 9;
  rig.tracker.files_done = 2;
  rig.tracker.current = "a";
  // Moves the clock away from the moment the tracker was made, so the check on started shows that
  // begin_downloading set it anew.
  rig.loop.advance(5s);
  begin_downloading(rig.tracker, 50, 4);
  auto event = rig.events().at(0);
  EXPECT_EQ(event["done_bytes"], 0);
  EXPECT_EQ(event["reused_bytes"], 0);
  EXPECT_EQ(event["files_done"], 2);
  EXPECT_EQ(event["current"], "a");
  EXPECT_EQ(rig.tracker.started, rig.loop.clock().now());
}

TEST(Progress, FinishingSetsBothByteCountsToThePlan) {
  ProgressRig rig;
  begin_downloading(rig.tracker, 100, 1);
  rig.tracker.done_bytes = 130;  // a chunk met twice is fetched twice
  // No time has passed since the first event, so this one has to get past the window. The 130
  // bytes counted become 100, which keeps done_bytes from exceeding the total.
  enter_phase(rig.tracker, "finishing", 100, 100);
  auto events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["phase"], "finishing");
  EXPECT_EQ(events[1]["done_bytes"], 100);
  EXPECT_EQ(events[1]["total_bytes"], 100);
}

TEST(Progress, SpeedTable) {
  struct Case {
    std::uint64_t done;
    std::chrono::nanoseconds elapsed;
    std::uint64_t speed;
  };
  // The time is raised to at least 1 ms, so 5 bytes in 0 ns give 5 / 0.001 = 5000. The last row
  // would overflow 64 bits when scaled up and must stop at the largest value instead of wrapping.
  const std::vector<Case> cases = {
      {5, 0ns, 5000},  // no measurable time: at least 0.001 s
      {5, 1ms, 5000},
      {5, 2ms, 2500},
      {1000, 1s, 1000},
      {999, 2s, 499},  // cut toward zero
      {0, 3s, 0},
      {std::numeric_limits<std::uint64_t>::max(), 0ns, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_per_second(c.done, c.elapsed), c.speed) << c.done << " in " << c.elapsed.count() << "ns";
  }
}

TEST(Progress, ReusedBytesStayOutOfTheSpeed) {
  ProgressRig rig;
  begin_downloading(rig.tracker, 10, 1);
  rig.tracker.reused_bytes = 1000000;
  rig.loop.advance(1s);
  emit_progress(rig.tracker, false);
  auto event = rig.events().back();
  // Speed comes from done_bytes alone: 0 bytes in 1 s is 0, despite the million reused.
  EXPECT_EQ(event["bytes_per_second"], 0);
  EXPECT_EQ(event["reused_bytes"], 1000000);
}

}  // namespace
}  // namespace vexo::library
