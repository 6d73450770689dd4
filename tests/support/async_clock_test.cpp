#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <latch>
#include <string>
#include <vector>

#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"
#include "support/async/periodic_timer.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::async {
namespace {

using namespace std::chrono_literals;
using testkit::TestLoop;

// Seconds since the clock's start, as the loop saw them.
long seconds_since(const Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
}

TEST(ManualClock, LoopThatSleepsAnewRunsEveryPassWithinOneAdvance) {
  TestLoop loop;
  Clock& clock = loop.clock();
  const auto start = clock.now();
  std::vector<long> passes;
  loop.start([](Clock& clock, Clock::TimePoint start, std::vector<long>& passes) -> asio::awaitable<void> {
    for (;;) {
      co_await clock.sleep_for(30s);
      passes.push_back(seconds_since(clock, start));
    }
  }(clock, start, passes));
  loop.advance(29s);
  EXPECT_TRUE(passes.empty());
  loop.advance(301s - 29s);
  EXPECT_EQ(passes, (std::vector<long>{30, 60, 90, 120, 150, 180, 210, 240, 270, 300}));
  EXPECT_EQ(seconds_since(clock, start), 301);
  EXPECT_EQ(loop.clock().sleepers(), 1u);
}

TEST(ManualClock, WakesInDeadlineOrderAtEachDeadline) {
  TestLoop loop;
  Clock& clock = loop.clock();
  const auto start = clock.now();
  std::vector<std::string> woke;
  auto sleeper = [](Clock& clock, Clock::TimePoint start, Clock::Duration d, std::string name,
                    std::vector<std::string>& woke) -> asio::awaitable<void> {
    co_await clock.sleep_until(start + d);
    woke.push_back(name + "@" + std::to_string(seconds_since(clock, start)));
  };
  loop.start(sleeper(clock, start, 600s, "deadline", woke));
  loop.start(sleeper(clock, start, 2s, "poll", woke));
  loop.start(sleeper(clock, start, 600s, "second", woke));
  loop.start(sleeper(clock, start, 0s, "now", woke));
  loop.start(sleeper(clock, start, -5s, "past", woke));
  EXPECT_EQ(woke, (std::vector<std::string>{"now@0", "past@0"}));
  loop.advance(1h);
  EXPECT_EQ(woke, (std::vector<std::string>{"now@0", "past@0", "poll@2", "deadline@600", "second@600"}));
}

TEST(ManualClock, WallTimeMovesWithSteadyTime) {
  TestLoop loop;
  const auto wall = loop.clock().wall_now();
  EXPECT_EQ(wall, ManualClock::default_wall_start);
  loop.advance(90s);
  EXPECT_EQ(loop.clock().wall_now() - wall, 90s);
}

// How a sleep ends, as the sleeping task sees it.
asio::awaitable<std::string> sleep_outcome(Clock& clock, Clock::Duration d, CancelFlag cancel) {
  try {
    co_await clock.sleep_for(d, cancel);
    co_return "slept";
  } catch (const Error& e) {
    co_return e.is(ErrorKind::Cancelled) ? "cancelled" : e.text();
  }
}

TEST(Sleep, CancelFlagAbortsAWaitingSleep) {
  TestLoop loop;
  CancelFlag flag;
  std::string outcome;
  loop.start([](Clock& clock, CancelFlag flag, std::string& outcome) -> asio::awaitable<void> {
    outcome = co_await sleep_outcome(clock, 30s, flag);
  }(loop.clock(), flag, outcome));
  ASSERT_EQ(loop.clock().sleepers(), 1u);
  flag.cancel();
  EXPECT_TRUE(flag.cancelled());
  EXPECT_EQ(loop.clock().sleepers(), 0u);
  EXPECT_TRUE(outcome.empty()) << "the task resumed inside cancel";
  loop.run_ready();
  EXPECT_EQ(outcome, "cancelled");
}

TEST(Sleep, AlreadyCancelledFlagEndsAtOnceAndNoneNeverDoes) {
  TestLoop loop;
  CancelFlag flag;
  flag.cancel();
  EXPECT_EQ(loop.run(sleep_outcome(loop.clock(), 30s, flag)), "cancelled");
  CancelFlag none = CancelFlag::none();
  none.cancel();
  EXPECT_FALSE(none.cancelled());
  EXPECT_EQ(loop.run(sleep_outcome(loop.clock(), 0s, none)), "slept");
}

TEST(Sleep, OneFlagStopsALongLoopOfSleeps) {
  TestLoop loop;
  CancelFlag flag;
  int passes = 0;
  loop.start([](Clock& clock, CancelFlag flag, int& passes) -> asio::awaitable<void> {
    for (;;) {
      co_await clock.sleep_for(5s, flag);
      ++passes;
    }
  }(loop.clock(), flag, passes));
  loop.advance(600s);
  EXPECT_EQ(passes, 120);
  flag.cancel();
  loop.run_ready();
  loop.advance(600s);
  EXPECT_EQ(passes, 120);
}

TEST(Sleep, AsioCancellationAbortsASleep) {
  TestLoop loop;
  asio::cancellation_signal signal;
  std::string outcome;
  asio::co_spawn(
      loop.executor(), sleep_outcome(loop.clock(), 30s, CancelFlag::none()),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, std::string o) { outcome = o; }));
  loop.run_ready();
  signal.emit(asio::cancellation_type::terminal);
  loop.run_ready();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(Sleep, SystemClockSleepIsCancellable) {
  Runtime rt;
  SystemClock clock;
  EXPECT_EQ(block_on(rt.executor(), sleep_outcome(clock, 0s, CancelFlag::none())), "slept");
  CancelFlag flag;
  std::string outcome;
  std::latch done(1);
  spawn(
      rt.executor(),
      [](Clock& clock, CancelFlag flag, std::string& outcome, std::latch& done) -> asio::awaitable<void> {
        outcome = co_await sleep_outcome(clock, 1h, flag);
        done.count_down();
      }(clock, flag, outcome, done),
      "sleeper");
  flag.cancel();
  done.wait();
  EXPECT_EQ(outcome, "cancelled");
}

TEST(PeriodicTimer, FirstTickAtOnceThenEveryPeriod) {
  TestLoop loop;
  Clock& clock = loop.clock();
  const auto start = clock.now();
  std::vector<long> ticks;
  loop.start([](Clock& clock, Clock::TimePoint start, std::vector<long>& ticks) -> asio::awaitable<void> {
    PeriodicTimer timer(clock, 30s);
    for (;;) {
      co_await timer.tick();
      ticks.push_back(seconds_since(clock, start));
      // Work between ticks does not stretch the period.
      co_await clock.sleep_for(10s);
    }
  }(clock, start, ticks));
  EXPECT_EQ(ticks, (std::vector<long>{0}));
  loop.advance(95s);
  EXPECT_EQ(ticks, (std::vector<long>{0, 30, 60, 90}));
}

TEST(PeriodicTimer, OverrunTicksAtOnceWithoutABurst) {
  TestLoop loop;
  Clock& clock = loop.clock();
  const auto start = clock.now();
  std::vector<long> ticks;
  loop.start([](Clock& clock, Clock::TimePoint start, std::vector<long>& ticks) -> asio::awaitable<void> {
    PeriodicTimer timer(clock, 30s);
    for (int i = 0;; ++i) {
      co_await timer.tick();
      ticks.push_back(seconds_since(clock, start));
      if (i == 1) co_await clock.sleep_for(100s);
    }
  }(clock, start, ticks));
  loop.advance(200s);
  EXPECT_EQ(ticks, (std::vector<long>{0, 30, 130, 160, 190}));
}

TEST(PeriodicTimer, TickIsCancellable) {
  TestLoop loop;
  CancelFlag flag;
  std::string outcome;
  loop.start([](Clock& clock, CancelFlag flag, std::string& outcome) -> asio::awaitable<void> {
    PeriodicTimer timer(clock, 30s);
    try {
      for (;;) co_await timer.tick(flag);
    } catch (const Error& e) {
      outcome = e.is(ErrorKind::Cancelled) ? "cancelled" : e.text();
    }
  }(loop.clock(), flag, outcome));
  flag.cancel();
  loop.run_ready();
  EXPECT_EQ(outcome, "cancelled");
}

}  // namespace
}  // namespace vexo::async
