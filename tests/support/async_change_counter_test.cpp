#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "support/async/change_counter.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "test_loop.hpp"

namespace vexo::async {
namespace {

using testkit::Pending;
using testkit::TestLoop;

asio::awaitable<std::uint64_t> next_change(ChangeCounter& counter, std::uint64_t seen, CancelFlag cancel) {
  co_return co_await counter.changed_from(seen, std::move(cancel));
}

bool failed_cancelled(Pending<std::uint64_t>& pending) {
  try {
    pending.get();
  } catch (const Error& e) {
    return e.is(ErrorKind::Cancelled);
  }
  return false;
}

TEST(ChangeCounter, AWaitSleepsUntilTheCountMovesAndEveryWaiterSeesTheNewCount) {
  TestLoop loop;
  ChangeCounter counter;
  counter.bump();
  ASSERT_EQ(counter.load(), 1u);

  // A count already past what the caller saw answers at once.
  EXPECT_EQ(loop.run(next_change(counter, 0, CancelFlag::none())), 1u);

  auto first = loop.start_pending(next_change(counter, 1, CancelFlag::none()));
  auto second = loop.start_pending(next_change(counter, 1, CancelFlag::none()));
  loop.run_ready();
  EXPECT_FALSE(first->finished);
  EXPECT_FALSE(second->finished);
  EXPECT_EQ(counter.waiting(), 2u);

  counter.bump();
  loop.run_ready();
  ASSERT_TRUE(first->finished);
  ASSERT_TRUE(second->finished);
  EXPECT_EQ(first->get(), 2u);
  EXPECT_EQ(second->get(), 2u);
  EXPECT_EQ(counter.waiting(), 0u);
}

TEST(ChangeCounter, ACancelEndsTheWaitAtOnceAndLeavesNoWaiterBehind) {
  TestLoop loop;
  ChangeCounter counter;
  CancelFlag cancel;
  auto waiting = loop.start_pending(next_change(counter, 0, cancel));
  auto untouched = loop.start_pending(next_change(counter, 0, CancelFlag::none()));
  EXPECT_EQ(counter.waiting(), 2u);

  cancel.cancel();
  loop.run_ready();
  ASSERT_TRUE(waiting->finished);
  EXPECT_TRUE(failed_cancelled(*waiting));
  EXPECT_EQ(counter.waiting(), 1u) << "the cancelled wait stayed listed";
  EXPECT_FALSE(untouched->finished);

  // A flag cancelled before the wait fails it without listing it.
  auto late = loop.start_pending(next_change(counter, 0, cancel));
  ASSERT_TRUE(late->finished);
  EXPECT_TRUE(failed_cancelled(*late));
  EXPECT_EQ(counter.waiting(), 1u);

  counter.bump();
  loop.run_ready();
  ASSERT_TRUE(untouched->finished);
  EXPECT_EQ(untouched->get(), 1u);
}

// Bumps from other threads race the waits: a bump between a waiter's look at the count and its
// listing must still wake it, so each chain of waits reaches the last count.
TEST(ChangeCounter, NoBumpIsMissedByWaitersOnManyThreads) {
  constexpr std::uint64_t bumps = 2000;
  constexpr int waiters = 8;
  ChangeCounter counter;
  Runtime runtime(RuntimeOptions{.worker_threads = 4});
  std::atomic<int> reached{0};
  for (int i = 0; i < waiters; ++i) {
    spawn(
        runtime.executor(),
        [](ChangeCounter& counter, std::atomic<int>& reached) -> asio::awaitable<void> {
          std::uint64_t seen = 0;
          while (seen < bumps) seen = co_await counter.changed_from(seen);
          reached.fetch_add(1);
        }(counter, reached),
        "change waiter");
  }
  std::vector<std::thread> bumpers;
  for (int t = 0; t < 4; ++t) {
    bumpers.emplace_back([&counter] {
      for (std::uint64_t i = 0; i < bumps / 4; ++i) counter.bump();
    });
  }
  for (auto& thread : bumpers) thread.join();
  EXPECT_EQ(counter.load(), bumps);
  // Every chain ends once it has seen the last count; none may be left waiting.
  for (int spins = 0; reached.load() < waiters && spins < 20000; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reached.load(), waiters) << "a waiter missed the last bump";
  EXPECT_EQ(counter.waiting(), 0u);
  runtime.stop();
}

}  // namespace
}  // namespace vexo::async
