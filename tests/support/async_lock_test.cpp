#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async/mutex.hpp"
#include "support/async/runtime.hpp"
#include "support/async/rw_lock.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"

namespace vexo::async {
namespace {

// Lets every other ready task run before this one goes on.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// A single-threaded loop driven by the test, so every interleaving is fixed.
class LockTest : public ::testing::Test {
 protected:
  void start(asio::awaitable<void> task) { spawn(io_.get_executor(), std::move(task), "lock test"); }
  void run_ready() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  std::vector<std::string> order_;
};

asio::awaitable<void> read_and_hold(RwLock<int>& lock, std::vector<std::string>& order, std::string name) {
  auto guard = co_await lock.read();
  order.push_back("enter " + name);
  co_await yield();
  order.push_back("leave " + name);
}

asio::awaitable<void> write_and_hold(RwLock<int>& lock, std::vector<std::string>& order, std::string name) {
  auto guard = co_await lock.write();
  order.push_back("enter " + name);
  co_await yield();
  order.push_back("leave " + name);
}

TEST_F(LockTest, WaitingWriterHoldsBackLaterReaders) {
  RwLock<int> lock;
  auto first = lock.try_read();
  ASSERT_TRUE(first);
  start(write_and_hold(lock, order_, "writer"));
  start(read_and_hold(lock, order_, "reader"));
  run_ready();
  EXPECT_TRUE(order_.empty());
  EXPECT_FALSE(lock.try_read()) << "a reader overtook the waiting writer";

  first->unlock();
  EXPECT_TRUE(order_.empty()) << "the grant ran inside the release";
  run_ready();
  EXPECT_EQ(order_,
            (std::vector<std::string>{"enter writer", "leave writer", "enter reader", "leave reader"}));
}

TEST_F(LockTest, ReadersQueuedTogetherEnterTogether) {
  RwLock<int> lock;
  auto held = lock.try_write();
  ASSERT_TRUE(held);
  start(read_and_hold(lock, order_, "a"));
  start(read_and_hold(lock, order_, "b"));
  start(write_and_hold(lock, order_, "w"));
  start(read_and_hold(lock, order_, "c"));
  run_ready();
  held->unlock();
  run_ready();
  EXPECT_EQ(order_, (std::vector<std::string>{"enter a", "enter b", "leave a", "leave b", "enter w",
                                              "leave w", "enter c", "leave c"}));
}

TEST_F(LockTest, MutexGrantsInArrivalOrderAndNeverInline) {
  Mutex<std::vector<int>> mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  for (int i = 0; i < 3; ++i) {
    start([](Mutex<std::vector<int>>& m, int i) -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      guard->push_back(i);
      co_await yield();
    }(mutex, i));
  }
  run_ready();
  held->unlock();
  auto overtaking = mutex.try_lock();
  EXPECT_FALSE(overtaking) << "the lock came free instead of passing to the first waiter";
  run_ready();
  auto after = mutex.try_lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, (std::vector<int>{0, 1, 2}));
}

TEST_F(LockTest, GuardsReleaseOnScopeExitAndOnException) {
  Mutex<int> mutex;
  RwLock<int> lock;
  start([](Mutex<int>& m, RwLock<int>& l) -> asio::awaitable<void> {
    {
      auto g = co_await m.lock();
      auto w = co_await l.write();
      *g = 1;
      *w = 1;
    }
    auto again = co_await m.lock();
    auto r = co_await l.read();
    throw Error("write config.json");
  }(mutex, lock));
  run_ready();
  auto g = mutex.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, 1);
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_EQ(**w, 1);
}

TEST_F(LockTest, CancelledWaiterIsSkipped) {
  Mutex<std::vector<std::string>> mutex;
  auto held = mutex.try_lock();
  auto take = [](Mutex<std::vector<std::string>>& m, std::string name) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    guard->push_back(name);
  };
  asio::cancellation_signal signal;
  bool cancelled = false;
  asio::co_spawn(io_, take(mutex, "cancelled"),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const Error& error) {
                     cancelled = error.is(ErrorKind::Cancelled);
                   }
                 }));
  start(take(mutex, "next"));
  run_ready();
  signal.emit(asio::cancellation_type::terminal);
  run_ready();
  EXPECT_TRUE(cancelled);
  held->unlock();
  run_ready();
  auto after = mutex.try_lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, (std::vector<std::string>{"next"}));
}

// A lock held for long while waiters give up (a timeout loop, a closing window) keeps no trace of
// them: each cancelled request leaves the queue as it is cancelled, not at the next release.
TEST_F(LockTest, CancelledMutexWaitersLeaveTheQueueAtOnce) {
  Mutex<int> mutex;
  auto held = mutex.try_lock();
  constexpr int waiters = 100;
  std::vector<asio::cancellation_signal> signals(waiters);
  int cancelled = 0;
  for (auto& signal : signals) {
    asio::co_spawn(
        io_, [](Mutex<int>& m) -> asio::awaitable<void> { auto guard = co_await m.lock(); }(mutex),
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
          try {
            if (e) std::rethrow_exception(e);
          } catch (const Error& error) {
            if (error.is(ErrorKind::Cancelled)) ++cancelled;
          }
        }));
  }
  start([](Mutex<int>& m) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    *guard = 7;
  }(mutex));
  run_ready();
  EXPECT_EQ(mutex.waiting(), static_cast<std::size_t>(waiters + 1));
  for (auto& signal : signals) signal.emit(asio::cancellation_type::terminal);
  run_ready();
  EXPECT_EQ(mutex.waiting(), 1u) << "cancelled requests stayed queued";
  EXPECT_EQ(cancelled, waiters);
  held->unlock();
  run_ready();
  auto after = mutex.try_lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, 7);
  EXPECT_EQ(mutex.waiting(), 0u);
}

// A request whose awaiting task is cancelled leaves the queue at once: a writer that gave up no
// longer holds back the readers behind it while the lock is only read.
TEST_F(LockTest, CancelledWriterNoLongerHoldsBackLaterReaders) {
  RwLock<int> lock;
  auto first = lock.try_read();
  ASSERT_TRUE(first);
  asio::cancellation_signal signal;
  bool writer_cancelled = false;
  asio::co_spawn(io_, write_and_hold(lock, order_, "writer"),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const Error& error) {
                     writer_cancelled = error.is(ErrorKind::Cancelled);
                   }
                 }));
  start(read_and_hold(lock, order_, "reader"));
  run_ready();
  ASSERT_TRUE(order_.empty());

  signal.emit(asio::cancellation_type::terminal);
  run_ready();
  EXPECT_TRUE(writer_cancelled);
  EXPECT_EQ(order_, (std::vector<std::string>{"enter reader", "leave reader"}))
      << "the reader waited behind a writer that had given up";
  EXPECT_TRUE(lock.try_read()) << "a new reader is held back while only readers hold the lock";
  first->unlock();
  EXPECT_TRUE(lock.try_write());
}

struct Pair {
  long a = 0;
  long b = 0;
};

TEST(LockInvariant, ManyTasksOnManyThreads) {
  Runtime rt({.worker_threads = 4});
  Mutex<Pair> mutex;
  RwLock<Pair> lock;
  constexpr int tasks = 16;
  constexpr int rounds = 200;
  std::latch finished(tasks * 2);
  std::atomic<int> torn{0};
  for (int t = 0; t < tasks; ++t) {
    spawn(
        rt.executor(),
        [](Mutex<Pair>& m, std::latch& done, std::atomic<int>& torn) -> asio::awaitable<void> {
          for (int i = 0; i < rounds; ++i) {
            auto g = co_await m.lock();
            if (g->a != g->b) ++torn;
            ++g->a;
            co_await yield();
            ++g->b;
          }
          done.count_down();
        }(mutex, finished, torn),
        "mutex worker");
    spawn(
        rt.executor(),
        [](RwLock<Pair>& l, std::latch& done, std::atomic<int>& torn, bool writer) -> asio::awaitable<void> {
          for (int i = 0; i < rounds; ++i) {
            if (writer) {
              auto w = co_await l.write();
              ++w->a;
              co_await yield();
              ++w->b;
            } else {
              auto r = co_await l.read();
              if (r->a != r->b) ++torn;
              co_await yield();
              if (r->a != r->b) ++torn;
            }
          }
          done.count_down();
        }(lock, finished, torn, t % 2 == 0),
        "rwlock worker");
  }
  finished.wait();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(mutex.try_lock().value()->a, tasks * rounds);
  EXPECT_EQ(lock.try_read().value()->b, tasks / 2 * rounds);
}

}  // namespace
}  // namespace vexo::async
