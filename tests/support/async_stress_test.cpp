// Many tasks on many threads through the task group, the locks and the channels, cancelled at
// random points. Each run prints its seed; VEXO_STRESS_SEED repeats one.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Counts the tasks inside a lock for as long as it lives, including while a cancel unwinds the
// task (a pair of counters bumped around a yield would stay torn after such a cancel, as the holder
// ends between the two).
class Inside {
 public:
  explicit Inside(std::atomic<int>& count) : count_(count), others_(count.fetch_add(1)) {}
  ~Inside() { count_.fetch_sub(1); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  // How many were inside already when this one came in.
  int others() const { return others_; }

 private:
  std::atomic<int>& count_;
  const int others_;
};

// Children still to end, nested ones included: a child whose own wait for its nested group is
// refused (it was cancelled before it got there) leaves that group's children to end on their own,
// after the round's group has ended.
class Alive {
 public:
  // Held by a child's frame, so it is let go when the child ends, or when it is dropped unstarted.
  std::shared_ptr<void> enter() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    return std::shared_ptr<void>(this, [](Alive* self) {
      std::lock_guard lock(self->mutex_);
      if (--self->count_ == 0) self->none_.notify_all();
    });
  }
  void wait_for_none() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;
};

// What the children share: two locks, each with the tasks inside it counted, and a bounded channel.
// The locked values are touched without atomics, so the sanitizer sees any holders that overlap.
struct Shared {
  Mutex<long> mutex;
  RwLock<long> lock;
  std::atomic<int> in_mutex{0};
  std::atomic<int> writers{0};
  std::atomic<int> readers{0};
  std::atomic<int> overlaps{0};
  Channel<int> channel{4};
  SystemClock clock;
  Alive alive;
};

// One child's steps, chosen by its own seed: hold the mutex or the write lock across a yield, read
// the value, pass values through the channel, nap, or start children of its own. Every lock handoff
// is a post, so the steps are few: the sanitizer's build runs this test too.
asio::awaitable<void> child(Shared& shared, std::uint64_t seed, int depth,
                            [[maybe_unused]] std::shared_ptr<void> alive) {
  std::mt19937_64 random(seed);
  for (int step = 0; step < 16; ++step) {
    switch (random() % 6) {
      case 0: {
        auto guard = co_await shared.mutex.lock();
        Inside inside(shared.in_mutex);
        if (inside.others() != 0) ++shared.overlaps;
        ++*guard;
        co_await yield();
        ++*guard;
        break;
      }
      case 1: {
        auto guard = co_await shared.lock.write();
        Inside inside(shared.writers);
        if (inside.others() != 0 || shared.readers.load() != 0) ++shared.overlaps;
        ++*guard;
        co_await yield();
        if (shared.readers.load() != 0) ++shared.overlaps;
        ++*guard;
        break;
      }
      case 2: {
        auto guard = co_await shared.lock.read();
        Inside inside(shared.readers);
        if (shared.writers.load() != 0) ++shared.overlaps;
        const long seen = *guard;
        co_await yield();
        if (*guard != seen || shared.writers.load() != 0) ++shared.overlaps;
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
          for (int i = 0; i < 2; ++i) nested.spawn(child(shared, random(), depth + 1, shared.alive.enter()));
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

TEST(AsyncStress, GroupsLocksAndChannelsCancelledAtRandomPoints) {
  const std::uint64_t seed = stress_seed();
  std::cout << "stress seed " << seed << " (set VEXO_STRESS_SEED to repeat it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  // After the runtime, as the waits the locks and the channel still hold name its strands; every
  // task that uses it has ended before it goes (each round waits for them).
  Shared shared;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TaskGroup group(runtime.executor());
    group.spawn(drain(shared));
    for (int i = 0; i < 24; ++i) group.spawn(child(shared, random(), 0, shared.alive.enter()));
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
    shared.alive.wait_for_none();
    EXPECT_EQ(shared.mutex.waiting(), 0u);
    EXPECT_TRUE(shared.mutex.try_lock()) << "a cancelled task kept the mutex";
    EXPECT_TRUE(shared.lock.try_write()) << "a cancelled task kept the lock";
  }
  EXPECT_EQ(shared.overlaps.load(), 0) << "two tasks were inside a lock that excludes them";
}

// What the channel's senders and receivers saw, recorded as it happens on many threads.
struct Ledger {
  std::mutex mutex;
  std::vector<int> delivered;  // send reported true
  std::vector<int> refused;    // send reported false, or ended the task as cancelled
  std::vector<int> received;
  std::vector<std::string> failures;  // anything else that ended a task

  void add(std::vector<int>& to, int value) {
    std::lock_guard lock(mutex);
    to.push_back(value);
  }
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(text));
  }
};

// Sends its own values 0..count-1 (offset by base), yielding or napping at random between sends.
asio::awaitable<void> sender(Channel<int>& channel, Ledger& ledger, int base, int count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  SystemClock clock;
  for (int i = 0; i < count; ++i) {
    const int value = base + i;
    try {
      if (co_await channel.send(value)) {
        ledger.add(ledger.delivered, value);
      } else {
        ledger.add(ledger.refused, value);
      }
    } catch (...) {
      const Error e = Error::from_current();
      if (!e.is(ErrorKind::Cancelled)) ledger.fail(e.text());
      ledger.add(ledger.refused, value);
      throw;
    }
    if (random() % 4 == 0) co_await yield();
    if (random() % 16 == 0) co_await clock.sleep_for(std::chrono::microseconds(random() % 200));
  }
}

// Receives until the channel is closed and empty, recording each value before anything else.
asio::awaitable<void> receiver(Channel<int>& channel, Ledger& ledger, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  try {
    while (auto value = co_await channel.receive()) {
      ledger.add(ledger.received, *value);
      if (random() % 3 == 0) co_await yield();
    }
  } catch (...) {
    const Error e = Error::from_current();
    if (!e.is(ErrorKind::Cancelled)) ledger.fail(e.text());
    throw;
  }
}

// Every value sent is received exactly once, or its send said it was not delivered: whether the
// round ends by a close, by a cancel of every sender and receiver, or by both at random moments.
TEST(AsyncStress, ChannelValuesArriveOnceOrAreReportedUndelivered) {
  const std::uint64_t seed = stress_seed();
  std::cout << "stress seed " << seed << " (set VEXO_STRESS_SEED to repeat it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  constexpr int senders = 8;
  constexpr int per_sender = 200;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Channel<int> channel(1 + random() % 4);
    Ledger ledger;
    const bool close = round % 3 != 0;
    const bool cancel = round % 3 != 1;
    {
      TaskGroup group(runtime.executor());
      for (int s = 0; s < senders; ++s)
        group.spawn(sender(channel, ledger, s * per_sender, per_sender, random()));
      for (int r = 0; r < 3; ++r) group.spawn(receiver(channel, ledger, random()));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      if (close) channel.close();
      if (close && cancel) std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
      if (cancel) group.cancel();
      try {
        block_on(runtime.executor(), group.wait());
        // Only a close lets every task end by itself, possibly before a cancel that follows it.
        EXPECT_TRUE(close) << "a round cancelled without a close ended without the cancel's error";
      } catch (...) {
        const Error e = Error::from_current();
        EXPECT_TRUE(cancel && e.is(ErrorKind::Cancelled)) << e.text();
      }
      EXPECT_EQ(group.running(), 0u);
    }
    // What no receiver took is still queued.
    while (auto value = channel.try_receive()) ledger.received.push_back(*value);
    EXPECT_TRUE(ledger.failures.empty()) << ledger.failures.front();

    std::vector<int> received = ledger.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end()) << "a value came twice";
    std::vector<int> delivered = ledger.delivered;
    std::sort(delivered.begin(), delivered.end());
    received.erase(std::unique(received.begin(), received.end()), received.end());
    EXPECT_EQ(received, delivered) << "received and reported delivered differ";
    // Every send ended one way or the other, each value once.
    std::vector<int> ended = ledger.delivered;
    ended.insert(ended.end(), ledger.refused.begin(), ledger.refused.end());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(std::adjacent_find(ended.begin(), ended.end()), ended.end()) << "a send ended twice";
    if (!cancel) {
      EXPECT_EQ(ended.size(), static_cast<std::size_t>(senders * per_sender)) << "a send never ended";
    }
  }
}

}  // namespace stress
}  // namespace
}  // namespace vexo::async
