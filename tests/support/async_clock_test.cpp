#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/async/blocking.hpp"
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

// How a schedule of runs ends, as the awaiting task sees it; it never ends otherwise.
asio::awaitable<std::string> schedule_outcome(Clock& clock, Clock::TimePoint first, Clock::Duration period,
                                              std::function<void()> fn, CancelFlag cancel) {
  try {
    co_await clock.run_blocking_every(first, period, std::move(fn), std::move(cancel));
    co_return "returned";
  } catch (const Error& e) {
    co_return e.is(ErrorKind::Cancelled) ? "cancelled" : e.text();
  }
}

TEST(RunBlockingEvery, RunsAtTheFirstTimeThenAPeriodAfterEachWasDue) {
  TestLoop loop;
  ManualClock& clock = loop.clock();
  const auto start = clock.now();
  std::vector<long> runs;
  CancelFlag flag;
  auto pending = loop.start_pending(schedule_outcome(
      clock, start + 5s, 30s, [&] { runs.push_back(seconds_since(clock, start)); }, flag));
  loop.advance(4s);
  EXPECT_TRUE(runs.empty());
  loop.advance(96s);
  EXPECT_EQ(runs, (std::vector<long>{5, 35, 65, 95}));
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(pending->finished);
  flag.cancel();
  loop.run_ready();
  EXPECT_EQ(pending->get(), "cancelled");
}

// The task runs on an executor of its own that the test runs only when it chooses, so the clock can
// move on while the task is held up.
TEST(RunBlockingEvery, RunsThatFellDueWhileHeldUpComeBackToBackAndKeepTheBeat) {
  TestLoop clock_loop;
  ManualClock& clock = clock_loop.clock();
  const auto start = clock.now();
  asio::io_context held;
  CancelFlag flag;
  std::vector<long> runs;
  auto pending = testkit::spawn_pending(
      held.get_executor(),
      schedule_outcome(
          clock, start + 5s, 5s, [&] { runs.push_back(seconds_since(clock, start)); }, flag));
  held.poll();
  clock_loop.advance(22s);
  EXPECT_TRUE(runs.empty()) << "the task was held up";
  held.restart();
  held.poll();
  EXPECT_EQ(runs, (std::vector<long>{22, 22, 22, 22})) << "runs due at 5, 10, 15 and 20 s, all late";
  clock_loop.advance(2s);
  held.restart();
  held.poll();
  EXPECT_EQ(runs.size(), 4u);
  clock_loop.advance(1s);
  held.restart();
  held.poll();
  EXPECT_EQ(runs, (std::vector<long>{22, 22, 22, 22, 25})) << "the run due at 25 s";
  flag.cancel();
  held.restart();
  held.poll();
  EXPECT_EQ(pending->get(), "cancelled");
  EXPECT_EQ(clock.sleepers(), 0u);
}

// However the schedule is cancelled, the task ends with a Cancelled error, the clock holds no sleep
// of it any more and nothing runs after.
TEST(RunBlockingEvery, EndsWhenCancelledAndRunsNoMore) {
  struct Case {
    const char* name;
    bool cancel_first;  // the flag is cancelled before the start
    std::function<void(CancelFlag&, asio::cancellation_signal&)> cancel;  // else this cancels, after one run
  };
  const Case cases[] = {
      {"flag cancelled before the start", true, nullptr},
      {"flag", false, [](CancelFlag& flag, asio::cancellation_signal&) { flag.cancel(); }},
      {"Asio cancellation", false,
       [](CancelFlag&, asio::cancellation_signal& signal) {
         signal.emit(asio::cancellation_type::terminal);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    ManualClock& clock = loop.clock();
    CancelFlag flag;
    asio::cancellation_signal signal;
    if (c.cancel_first) flag.cancel();
    int runs = 0;
    std::string outcome;
    asio::co_spawn(
        loop.executor(),
        schedule_outcome(
            clock, clock.now() + 5s, 5s, [&] { ++runs; }, flag),
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, std::string o) { outcome = o; }));
    loop.run_ready();
    if (!c.cancel_first) {
      loop.advance(5s);
      EXPECT_EQ(runs, 1);
      EXPECT_TRUE(outcome.empty());
      c.cancel(flag, signal);
      loop.run_ready();
    }
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(clock.sleepers(), 0u);
    loop.advance(60s);
    EXPECT_EQ(runs, c.cancel_first ? 0 : 1);
  }
}

TEST(RunBlockingEvery, EndsWithTheExceptionOfARun) {
  TestLoop loop;
  ManualClock& clock = loop.clock();
  int runs = 0;
  auto pending = loop.start_pending(schedule_outcome(
      clock, clock.now() + 5s, 5s,
      [&] {
        if (++runs == 2) throw Error("disk full");
      },
      CancelFlag::none()));
  loop.advance(60s);
  EXPECT_EQ(runs, 2);
  ASSERT_TRUE(pending->finished);
  EXPECT_EQ(pending->get(), "disk full");
  EXPECT_EQ(clock.sleepers(), 0u);
}

// On a loop with a blocking pool, as a runtime's io_context has, each run goes to the pool; a cancel
// that comes while a run is in progress ends the task only once the run has ended. The test's thread
// runs the task's loop, so it sees exactly what is posted there and when.
TEST(RunBlockingEvery, RunsOnTheBlockingPoolAndACancelWaitsForTheRunInProgress) {
  asio::io_context io;
  asio::thread_pool pool(1);
  asio::make_service<detail::BlockingPool>(io, &pool);
  auto work = asio::make_work_guard(io);
  ManualClock clock(io);
  CancelFlag flag;
  std::promise<std::thread::id> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  int runs = 0;
  std::function<void()> run = [&] {
    if (++runs == 1) {
      started.set_value(std::this_thread::get_id());
      released.wait();
    }
  };
  auto pending = testkit::spawn_pending(io.get_executor(),
                                        schedule_outcome(clock, clock.now() + 5s, 5s, std::move(run), flag));
  clock.run_ready();
  clock.advance(5s);
  const std::thread::id ran_on = started.get_future().get();
  EXPECT_NE(ran_on, std::this_thread::get_id()) << "the run went to the pool";
  flag.cancel();
  clock.run_ready();
  EXPECT_FALSE(pending->finished) << "the task ended while its run was in progress";
  release.set_value();
  while (!pending->finished) {
    io.restart();
    io.run_one();
  }
  EXPECT_EQ(pending->get(), "cancelled");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.sleepers(), 0u) << "no sleep was armed after the cancelled run";
  pool.join();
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
