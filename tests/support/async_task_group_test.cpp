#include "support/async/task_group.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/async/channel.hpp"
#include "support/async/mutex.hpp"
#include "support/async/runtime.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::async {
namespace {
// Its own names: the test programs are unity-built.
namespace task_group {

using namespace std::chrono_literals;
using testkit::TestLoop;

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// How a child ended, for the table of waits. Children on a runtime end on several threads at once.
struct Ends {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Runs `wait`, recording "ended: <how>" in `ends`: "done" or the error's text ("cancelled" for a
// Cancelled error, so every kind of wait reads the same).
asio::awaitable<void> recorded(std::string name, asio::awaitable<void> wait, Ends& ends) {
  try {
    co_await std::move(wait);
    ends.add(name + " done");
  } catch (...) {
    const Error e = Error::from_current();
    ends.add(name + (e.is(ErrorKind::Cancelled) ? " cancelled" : " failed: " + e.text()));
  }
}

asio::awaitable<void> lock_it(Mutex<int>& mutex) { auto guard = co_await mutex.lock(); }
asio::awaitable<void> sleep_it(Clock& clock) { co_await clock.sleep_for(600s); }
asio::awaitable<void> receive_it(Channel<int>& channel) { co_await channel.receive(); }
asio::awaitable<void> fail_after_a_step(std::string text) {
  co_await yield();
  throw Error(std::move(text));
}

class TaskGroupWaits : public ::testing::Test {
 protected:
  // Children waiting on a held lock, a long sleep and an empty channel.
  void spawn_waiters(TaskGroup& group) {
    group.spawn(recorded("lock", lock_it(mutex), ends));
    group.spawn(recorded("sleep", sleep_it(loop.clock()), ends));
    group.spawn(recorded("receive", receive_it(channel), ends));
  }

  TestLoop loop;
  Mutex<int> mutex;
  Channel<int> channel;
  Ends ends;
};

TEST_F(TaskGroupWaits, WaitEndsWithTheLastChild) {
  TaskGroup group(loop.executor());
  auto held = mutex.try_lock();
  spawn_waiters(group);
  auto waited = loop.start_pending(group.wait());
  EXPECT_EQ(group.running(), 3u);

  held->unlock();
  channel.try_send(1);
  loop.run_ready();
  EXPECT_FALSE(waited->finished);
  loop.advance(600s);
  ASSERT_TRUE(waited->finished);
  waited->get();
  EXPECT_EQ(ends.lines, (std::vector<std::string>{"lock done", "receive done", "sleep done"}));
  EXPECT_EQ(group.running(), 0u);
}

TEST_F(TaskGroupWaits, CancelEndsEveryWaitAtOnce) {
  struct Case {
    const char* how;
    std::function<void(TaskGroup&, CancelFlag&)> cancel;
  };
  const std::vector<Case> cases = {
      {"cancel()", [](TaskGroup& group, CancelFlag&) { group.cancel(); }},
      {"its cancel flag", [](TaskGroup&, CancelFlag& flag) { flag.cancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ends.lines.clear();
    CancelFlag flag;
    TaskGroup group(loop.executor(), flag);
    auto held = mutex.try_lock();
    spawn_waiters(group);
    auto waited = loop.start_pending(group.wait());
    EXPECT_FALSE(group.cancel_flag().cancelled());

    c.cancel(group, flag);
    loop.run_ready();
    ASSERT_TRUE(waited->finished) << "no time passed, yet every wait should be over";
    EXPECT_EQ(ends.lines,
              (std::vector<std::string>{"lock cancelled", "sleep cancelled", "receive cancelled"}));
    EXPECT_TRUE(group.cancelled());
    EXPECT_TRUE(group.cancel_flag().cancelled());
    EXPECT_EQ(loop.clock().sleepers(), 0u);
    // The children ended without an error of their own, so the wait has none to throw.
    EXPECT_NO_THROW(waited->get());
  }
}

TEST_F(TaskGroupWaits, FirstErrorWinsAndCancelsTheRest) {
  TaskGroup group(loop.executor());
  auto held = mutex.try_lock();
  spawn_waiters(group);
  group.spawn(fail_after_a_step("first"));
  group.spawn([]() -> asio::awaitable<void> {
    co_await yield();
    co_await yield();
    throw Error("second");
  }());
  auto waited = loop.start_pending(group.wait());
  ASSERT_TRUE(waited->finished);
  EXPECT_EQ(ends.lines, (std::vector<std::string>{"lock cancelled", "sleep cancelled", "receive cancelled"}));
  try {
    waited->get();
    ADD_FAILURE() << "the wait should throw the first error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "first");
  }
}

TEST_F(TaskGroupWaits, ChildSpawnedAfterTheCancelNeverStarts) {
  TaskGroup group(loop.executor());
  group.cancel();
  bool started = false;
  group.spawn([](bool& started) -> asio::awaitable<void> {
    started = true;
    co_return;
  }(started));
  loop.run_ready();
  EXPECT_FALSE(started);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(loop.start_pending(group.wait())->finished);
}

TEST_F(TaskGroupWaits, DestroyingTheGroupCancelsItsChildren) {
  auto held = mutex.try_lock();
  {
    TaskGroup group(loop.executor());
    spawn_waiters(group);
    loop.run_ready();
    EXPECT_TRUE(ends.lines.empty());
  }
  loop.run_ready();
  EXPECT_EQ(ends.lines, (std::vector<std::string>{"lock cancelled", "sleep cancelled", "receive cancelled"}));
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST_F(TaskGroupWaits, CancellingTheWaiterCancelsTheChildrenAndWaitsForThem) {
  TaskGroup group(loop.executor());
  auto held = mutex.try_lock();
  spawn_waiters(group);
  asio::cancellation_signal signal;
  bool waited = false;
  std::exception_ptr failure;
  asio::co_spawn(
      loop.executor(),
      [](TaskGroup& group, Ends& ends, bool& waited) -> asio::awaitable<void> {
        co_await group.wait();
        ends.add("wait over");
        waited = true;
      }(group, ends, waited),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { failure = e; }));
  loop.run_ready();
  signal.emit(asio::cancellation_type::terminal);
  loop.run_ready();
  EXPECT_TRUE(group.cancelled());
  EXPECT_TRUE(waited);
  EXPECT_FALSE(failure);
  EXPECT_EQ(ends.lines, (std::vector<std::string>{"lock cancelled", "sleep cancelled", "receive cancelled",
                                                  "wait over"}));
}

TEST(TaskGroup, CancelAbortsATransferInFlight) {
  testkit::FakeService service;
  testkit::Reply never = testkit::Reply::text(200, "never");
  never.head_delay = 60'000ms;
  service.on("GET", "/never", never);
  // The runtime first, so that it outlives the client: a cancelled transfer is let go on the
  // client's driver thread, which may do so after the task that waited for it has ended.
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  http::Client client(http::ClientOptions{.user_agent = "test", .timeout = {}, .connect_timeout = {}});

  TaskGroup group(runtime.executor());
  Ends ends;
  for (int i = 0; i < 3; ++i) {
    group.spawn(recorded(
        "get",
        [](http::Client& client, std::string url) -> asio::awaitable<void> {
          co_await client.request(http::ClientRequest::get(std::move(url)));
        }(client, service.url("/never")),
        ends));
  }
  service.wait_for_requests(3);
  EXPECT_EQ(client.in_flight(), 3u);
  const auto cancelled_at = std::chrono::steady_clock::now();
  group.cancel();
  block_on(runtime.executor(), group.wait());
  // Generous: the reply is a minute away, so only an aborted transfer ends this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  EXPECT_EQ(client.in_flight(), 0u);
  EXPECT_EQ(ends.lines, (std::vector<std::string>(3, "get cancelled")));
}

// A child busy with file work when the cancel comes ends at its next wait, with the same Cancelled
// error as a child that was waiting.
TEST(TaskGroup, ChildBusyOnTheBlockingPoolEndsAtItsNextWait) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  TaskGroup group(runtime.executor());
  Ends ends;
  std::promise<void> working;
  std::promise<void> let_go;
  group.spawn(recorded(
      "busy",
      [](Runtime& runtime, std::promise<void>& working, std::future<void> let_go) -> asio::awaitable<void> {
        co_await runtime.blocking([&working, &let_go] {
          working.set_value();
          let_go.wait();
        });
        co_await yield();
      }(runtime, working, let_go.get_future()),
      ends));
  working.get_future().wait();
  group.cancel();
  let_go.set_value();
  block_on(runtime.executor(), group.wait());
  EXPECT_EQ(ends.lines, std::vector<std::string>{"busy cancelled"});
}

// Parties that each block their thread until all have arrived, or until a generous bound passes,
// so that work put one after another fails the test instead of hanging it.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}

  // True once every party arrived; false if the bound passed first.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    met_.notify_all();
    return met_.wait_for(lock, 10s, [this] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  const int parties_;
  int arrived_ = 0;
};

// A group made from a task's own executor, a strand, as most groups are: its children still run
// side by side, with one another and with the task that made them.
TEST(TaskGroup, ChildrenOfATaskOnAStrandRunSideBySide) {
  Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  Rendezvous all(3);
  Ends ends;
  auto meet = [](Rendezvous& all, Ends& ends, std::string who) -> asio::awaitable<void> {
    ends.add(who + (all.arrive_and_wait() ? " met the others" : " waited alone"));
    co_return;
  };
  auto parent = [](Rendezvous& all, Ends& ends, auto meet) -> asio::awaitable<void> {
    TaskGroup group(co_await asio::this_coro::executor);
    group.spawn(meet(all, ends, "child"));
    group.spawn(meet(all, ends, "child"));
    ends.add(std::string("parent") + (all.arrive_and_wait() ? " met the others" : " waited alone"));
    co_await group.wait();
  };
  asio::strand<asio::any_io_executor> strand = asio::make_strand(runtime.executor());
  block_on(runtime.executor(), asio::co_spawn(strand, parent(all, ends, meet), asio::use_awaitable));
  std::sort(ends.lines.begin(), ends.lines.end());
  EXPECT_EQ(ends.lines, (std::vector<std::string>{"child met the others", "child met the others",
                                                  "parent met the others"}));
}

TEST(TaskGroup, ChildrenOnTheGroupStrandNeverRunTogether) {
  Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  TaskGroup group(runtime.executor());
  // Plain integers: ThreadSanitizer reports any two children that touch them at once.
  int count = 0;
  int inside = 0;
  int most_inside = 0;
  for (int child = 0; child < 8; ++child) {
    group.spawn_on_group_strand([](int& count, int& inside, int& most_inside) -> asio::awaitable<void> {
      for (int step = 0; step < 200; ++step) {
        ++inside;
        most_inside = std::max(most_inside, inside);
        ++count;
        --inside;
        co_await yield();
      }
    }(count, inside, most_inside));
  }
  block_on(runtime.executor(), group.wait());
  EXPECT_EQ(count, 8 * 200);
  EXPECT_EQ(most_inside, 1);
}

}  // namespace task_group
}  // namespace
}  // namespace vexo::async
