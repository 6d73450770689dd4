#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/async/channel.hpp"
#include "support/async/one_shot.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::async {
namespace {

using testkit::TestLoop;

asio::awaitable<std::vector<int>> drain(Channel<int>& ch) {
  std::vector<int> out;
  while (auto v = co_await ch.receive()) out.push_back(*v);
  co_return out;
}

TEST(Channel, UnboundedKeepsOrderAndDrainsAfterClose) {
  TestLoop loop;
  Channel<int> ch;
  EXPECT_EQ(ch.try_send(1), TrySend::Sent);
  EXPECT_TRUE(loop.run(ch.send(2)));
  EXPECT_EQ(ch.try_send(3), TrySend::Sent);
  ch.close();
  EXPECT_EQ(ch.try_send(4), TrySend::Closed);
  EXPECT_FALSE(loop.run(ch.send(5)));
  EXPECT_EQ(loop.run(drain(ch)), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.run(ch.receive()), std::nullopt);
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  TestLoop loop;
  Channel<int> ch(2);
  std::vector<bool> sent;
  loop.start([](Channel<int>& ch, std::vector<bool>& sent) -> asio::awaitable<void> {
    for (int i = 1; i <= 4; ++i) sent.push_back(co_await ch.send(i));
  }(ch, sent));
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch.try_send(9), TrySend::Full);

  EXPECT_EQ(ch.try_receive(), 1);
  EXPECT_EQ(ch.size(), 2u) << "the waiting value takes the room at once";
  loop.run_ready();
  EXPECT_EQ(sent.size(), 3u);
  ch.close();
  loop.run_ready();
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(loop.run(drain(ch)), (std::vector<int>{2, 3}));
}

TEST(Channel, CloseWakesEveryWaiter) {
  TestLoop loop;
  Channel<int> ch;
  std::vector<std::optional<int>> got;
  auto receiver = [](Channel<int>& ch, std::vector<std::optional<int>>& got) -> asio::awaitable<void> {
    got.push_back(co_await ch.receive());
  };
  loop.start(receiver(ch, got));
  loop.start(receiver(ch, got));
  loop.start(receiver(ch, got));
  EXPECT_EQ(ch.try_send(7), TrySend::Sent);
  EXPECT_TRUE(got.empty()) << "a receiver ran inside send";
  loop.run_ready();
  ch.close();
  loop.run_ready();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{7, std::nullopt, std::nullopt}));
}

TEST(Channel, CancelledReceiverDoesNotLoseAValue) {
  TestLoop loop;
  Channel<std::string> ch;
  asio::cancellation_signal signal;
  bool cancelled = false;
  asio::co_spawn(
      loop.executor(),
      [](Channel<std::string>& ch, bool& cancelled) -> asio::awaitable<void> {
        try {
          co_await ch.receive();
        } catch (const Error& error) {
          cancelled = error.is(ErrorKind::Cancelled);
        }
      }(ch, cancelled),
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  loop.run_ready();
  signal.emit(asio::cancellation_type::terminal);
  loop.run_ready();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(ch.try_send("frame"), TrySend::Sent);
  EXPECT_EQ(ch.try_receive(), "frame");
}

TEST(Channel, ManyProducersOnManyThreads) {
  Runtime rt({.worker_threads = 4});
  Channel<std::pair<int, int>> ch(8);
  constexpr int producers = 8;
  constexpr int values = 500;
  std::latch sent(producers);
  for (int p = 0; p < producers; ++p) {
    spawn(
        rt.executor(),
        [](Channel<std::pair<int, int>>& ch, std::latch& sent, int p) -> asio::awaitable<void> {
          for (int i = 0; i < values; ++i) co_await ch.send(std::pair(p, i));
          sent.count_down();
        }(ch, sent, p),
        "producer");
  }
  std::map<int, std::vector<int>> by_producer;
  std::latch consumed(1);
  spawn(
      rt.executor(),
      [](Channel<std::pair<int, int>>& ch, std::map<int, std::vector<int>>& by_producer,
         std::latch& consumed) -> asio::awaitable<void> {
        while (auto v = co_await ch.receive()) by_producer[v->first].push_back(v->second);
        consumed.count_down();
      }(ch, by_producer, consumed),
      "consumer");
  sent.wait();
  ch.close();
  consumed.wait();
  ASSERT_EQ(by_producer.size(), static_cast<size_t>(producers));
  std::vector<int> expected(values);
  for (int i = 0; i < values; ++i) expected[i] = i;
  for (const auto& [p, got] : by_producer) EXPECT_EQ(got, expected) << "producer " << p;
}

TEST(OneShot, HandsOverOneValue) {
  TestLoop loop;
  {
    auto [tx, rx] = OneShot<std::string>::make();
    std::optional<std::string> got;
    loop.start(
        [](OneShot<std::string>::Receiver& rx, std::optional<std::string>& got) -> asio::awaitable<void> {
          got = co_await rx.receive();
        }(rx, got));
    EXPECT_TRUE(tx.send("stop"));
    EXPECT_FALSE(got) << "the receiver ran inside send";
    loop.run_ready();
    EXPECT_EQ(got, "stop");
    EXPECT_FALSE(tx.send("again"));
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    EXPECT_FALSE(rx.settled());
    EXPECT_TRUE(tx.send(3));
    EXPECT_TRUE(rx.settled());
    EXPECT_EQ(loop.run(rx.receive()), 3);
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(OneShot, DroppedSenderIsSeen) {
  TestLoop loop;
  for (bool waiting : {false, true}) {
    auto [tx, rx] = OneShot<int>::make();
    std::string error;
    auto receive = [](OneShot<int>::Receiver& rx, std::string& error) -> asio::awaitable<void> {
      try {
        co_await rx.receive();
      } catch (const Error& e) {
        error = e.text();
      }
    };
    if (waiting) loop.start(receive(rx, error));
    { auto gone = std::move(tx); }
    if (!waiting) loop.start(receive(rx, error));
    loop.run_ready();
    EXPECT_EQ(error, "sender dropped") << "receiver waiting: " << waiting;
  }
}

// A receive in progress ends with "receiver dropped" when its receiver goes away, whether it is
// destroyed or assigned over; the sender then sees that nobody listens.
TEST(OneShot, AWaitingReceiveEndsWhenItsReceiverGoesAway) {
  TestLoop loop;
  for (bool assigned_over : {false, true}) {
    auto [tx, rx] = OneShot<int>::make();
    auto holder = std::make_unique<OneShot<int>::Receiver>(std::move(rx));
    auto pending = loop.start_pending(holder->receive());
    ASSERT_FALSE(pending->finished);
    auto [other_tx, other_rx] = OneShot<int>::make();
    if (assigned_over) {
      *holder = std::move(other_rx);
    } else {
      holder.reset();
    }
    loop.run_ready();
    ASSERT_TRUE(pending->finished) << "assigned over: " << assigned_over;
    EXPECT_EQ(testkit::error_of([&] { pending->get(); }).text(), "receiver dropped");
    EXPECT_FALSE(tx.send(1));
    if (assigned_over) {
      EXPECT_TRUE(other_tx.send(2));
      EXPECT_EQ(holder->try_receive(), 2);
    }
  }
}

TEST(OneShot, AMovedFromReceiverIsSafeToUse) {
  TestLoop loop;
  auto [tx, rx] = OneShot<int>::make();
  auto moved = std::move(rx);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  EXPECT_TRUE(rx.settled());
  EXPECT_EQ(testkit::error_of([&] { loop.run(rx.receive()); }).text(), "receiver dropped");
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(moved.try_receive(), 5);
}

TEST(OneShot, StopsAWatcherWaitingOnSomethingElse) {
  using namespace asio::experimental::awaitable_operators;
  TestLoop loop;
  auto [tx, rx] = OneShot<bool>::make();
  std::string outcome;
  loop.start([](Clock& clock, OneShot<bool>::Receiver& rx, std::string& outcome) -> asio::awaitable<void> {
    auto first = co_await (clock.sleep_for(std::chrono::hours(1)) || rx.receive());
    outcome = first.index() == 0 ? "slept" : "stopped";
  }(loop.clock(), rx, outcome));
  EXPECT_EQ(loop.clock().sleepers(), 1u);
  EXPECT_TRUE(tx.send(true));
  loop.run_ready();
  EXPECT_EQ(outcome, "stopped");
  EXPECT_EQ(loop.clock().sleepers(), 0u) << "the watcher's sleep was not cancelled";
}

}  // namespace
}  // namespace vexo::async
