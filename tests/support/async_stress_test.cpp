// Many tasks on many threads through the task group, the locks and the channels, cancelled at
// random points. Each run prints its seed; VEXO_STRESS_SEED repeats one.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "support/async/channel.hpp"
#include "support/async/clock.hpp"
#include "support/async/mutex.hpp"
#include "support/async/runtime.hpp"
#include "support/async/rw_lock.hpp"
#include "support/async/task.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"

namespace vexo::async {
namespace {
// Its own names: the test programs are unity-built.
namespace stress {

using namespace std::chrono_literals;

std::uint64_t stress_seed() {
  if (const char* fixed = std::getenv("VEXO_STRESS_SEED")) return std::strtoull(fixed, nullptr, 10);
  return std::random_device{}();
}

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

struct Pair {
  long a = 0;
  long b = 0;
};

// What the children share: a pair that is torn if two writers ever overlap, and a bounded channel.
struct Shared {
  Mutex<Pair> mutex;
  RwLock<Pair> lock;
  Channel<int> channel{4};
  SystemClock clock;
  std::atomic<int> torn{0};
};

// One child's steps, chosen by its own seed: hold the mutex or the write lock across a yield, read
// the pair, pass values through the channel, nap, or start children of its own.
asio::awaitable<void> child(Shared& shared, std::uint64_t seed, int depth) {
  std::mt19937_64 random(seed);
  for (int step = 0; step < 40; ++step) {
    switch (random() % 6) {
      case 0: {
        auto guard = co_await shared.mutex.lock();
        if (guard->a != guard->b) ++shared.torn;
        ++guard->a;
        co_await yield();
        ++guard->b;
        break;
      }
      case 1: {
        auto guard = co_await shared.lock.write();
        ++guard->a;
        co_await yield();
        ++guard->b;
        break;
      }
      case 2: {
        auto guard = co_await shared.lock.read();
        if (guard->a != guard->b) ++shared.torn;
        break;
      }
      case 3:
        if (random() % 2) {
          co_await shared.channel.send(static_cast<int>(step));
        } else if (auto value = shared.channel.try_receive(); !value) {
          co_await shared.clock.sleep_for(std::chrono::microseconds(random() % 500));
        }
        break;
      case 4:
        co_await shared.clock.sleep_for(std::chrono::microseconds(random() % 300));
        break;
      default:
        if (depth < 2) {
          auto executor = co_await asio::this_coro::executor;
          TaskGroup nested(executor);
          for (int i = 0; i < 3; ++i) nested.spawn(child(shared, random(), depth + 1));
          co_await nested.wait();
        }
        break;
    }
  }
}

// Drains the channel for as long as the round lasts, so that senders never wait for good.
asio::awaitable<void> drain(Shared& shared) {
  for (;;) {
    co_await shared.channel.receive();
  }
}

TEST(AsyncStress, DISABLED_GroupsLocksAndChannelsCancelledAtRandomPoints) {
  const std::uint64_t seed = stress_seed();
  std::cout << "stress seed " << seed << " (set VEXO_STRESS_SEED to repeat it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  Shared shared;
  for (int round = 0; round < 12; ++round) {
    TaskGroup group(runtime.executor());
    group.spawn(drain(shared));
    for (int i = 0; i < 48; ++i) group.spawn(child(shared, random(), 0));
    // Half the rounds are cancelled from outside at a random moment; the drain ends the others.
    if (round % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      group.cancel();
    } else {
      while (group.running() > 1) std::this_thread::sleep_for(200us);
      group.cancel();
    }
    try {
      block_on(runtime.executor(), group.wait());
    } catch (...) {
      const Error e = Error::from_current();
      EXPECT_TRUE(e.is(ErrorKind::Cancelled)) << e.text();
    }
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(shared.mutex.waiting(), 0u);
    EXPECT_TRUE(shared.mutex.try_lock()) << "a cancelled task kept the mutex";
    EXPECT_TRUE(shared.lock.try_write()) << "a cancelled task kept the lock";
  }
  EXPECT_EQ(shared.torn.load(), 0);
}

}  // namespace stress
}  // namespace
}  // namespace vexo::async
