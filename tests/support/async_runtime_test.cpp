#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/async/blocking.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::async {
namespace {

bool on_worker(const asio::any_io_executor& ex) {
  return ex.target<asio::io_context::executor_type>()->running_in_this_thread();
}

asio::awaitable<int> answer() { co_return 42; }

asio::awaitable<void> fail_with(Error error) {
  throw error;
  co_return;
}

TEST(Spawn, EscapedExceptionIsLoggedWithTaskName) {
  struct Case {
    Error error;
    log::Level level;
    std::string message;
  };
  const Case cases[] = {
      {Error("connection refused").context("fetch the catalog"), log::Level::Error, "task failed"},
      {cancelled_error("install cancelled"), log::Level::Debug, "task cancelled"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    asio::io_context io;
    spawn(io.get_executor(), fail_with(c.error), "library refresh");
    io.run();
    const auto events = capture.find(c.message);
    ASSERT_EQ(events.size(), 1u) << c.message;
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].field("task"), "library refresh");
    EXPECT_EQ(events[0].field("err"), c.error.text());
  }
}

TEST(Spawn, TaskThatFinishesLogsNothing) {
  log::Capture capture;
  asio::io_context io;
  bool ran = false;
  spawn(
      io.get_executor(),
      [](bool& ran) -> asio::awaitable<void> {
        ran = true;
        co_return;
      }(ran),
      "quiet");
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(capture.events().empty());
}

TEST(BlockOn, ReturnsValuesAndRethrowsErrors) {
  Runtime rt;
  EXPECT_EQ(block_on(rt.executor(), answer()), 42);
  EXPECT_NO_THROW(block_on(rt.executor(), []() -> asio::awaitable<void> { co_return; }()));

  auto owned = block_on(
      rt.executor(), []() -> asio::awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(7); }());
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 7);

  try {
    block_on(rt.executor(), fail_with(Error("disk full").context("write config.json")));
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "write config.json: disk full");
  }
}

TEST(BlockOn, RefusesAWorkerThread) {
  Runtime rt;
  auto nested = [](asio::any_io_executor ex) -> asio::awaitable<bool> {
    try {
      block_on(ex, answer());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(block_on(rt.executor(), nested(rt.executor())));
}

TEST(Runtime, HasAtLeastTwoWorkers) {
  Runtime one({.worker_threads = 1});
  EXPECT_EQ(one.worker_count(), 2u);
  Runtime three({.worker_threads = 3});
  EXPECT_EQ(three.worker_count(), 3u);
}

TEST(Runtime, BlockingRunsOffTheWorkersAndResumesOnThem) {
  Runtime rt;
  auto task = [](Runtime& rt) -> asio::awaitable<std::pair<bool, bool>> {
    auto ex = co_await asio::this_coro::executor;
    const bool off_workers = co_await rt.blocking([&] { return !on_worker(ex); });
    co_return std::pair{off_workers, on_worker(ex)};
  };
  const auto [off_workers, back_on_workers] = block_on(rt.executor(), task(rt));
  EXPECT_TRUE(off_workers);
  EXPECT_TRUE(back_on_workers);
}

// Code on the runtime, on its io_context or on a strand of it, reaches the same pool without a
// reference to the runtime; results, exceptions and the thread it resumes on are those of rt.blocking.
TEST(Blocking, FindsThePoolOfTheRuntimeThatRunsTheCaller) {
  Runtime rt;
  auto task = []() -> asio::awaitable<std::string> {
    const std::thread::id caller = std::this_thread::get_id();
    const std::thread::id worked_on = co_await async::blocking([] { return std::this_thread::get_id(); });
    // Back on a worker: not the pool's thread that did the work.
    const bool back = std::this_thread::get_id() != worked_on;
    std::string out = worked_on != caller && back ? "off the workers" : "on a worker";
    co_await async::blocking([] {});
    try {
      co_await async::blocking([]() -> int { throw Error("permission denied"); });
    } catch (const Error& e) {
      out += " / " + e.text();
    }
    co_return out;
  };
  EXPECT_EQ(block_on(rt.executor(), task()), "off the workers / permission denied");
  EXPECT_EQ(block_on(asio::any_io_executor(asio::make_strand(rt.executor())), task()),
            "off the workers / permission denied");
}

TEST(Blocking, RunsInPlaceOnALoopOfNoRuntime) {
  asio::io_context io;
  std::optional<std::thread::id> worked_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await async::blocking([&] { worked_on = std::this_thread::get_id(); });
      },
      asio::detached);
  io.run();
  EXPECT_EQ(worked_on, std::this_thread::get_id());
}

TEST(Runtime, BlockingPassesResultsAndExceptions) {
  Runtime rt;
  auto task = [](Runtime& rt) -> asio::awaitable<std::string> {
    auto owned = co_await rt.blocking([] { return std::make_unique<std::string>("catalog"); });
    co_await rt.blocking([] {});
    try {
      co_await rt.blocking([]() -> int { throw Error("permission denied"); });
    } catch (const Error& e) {
      co_return *owned + " / " + e.text();
    }
    co_return "no exception";
  };
  EXPECT_EQ(block_on(rt.executor(), task(rt)), "catalog / permission denied");
}

TEST(Runtime, StopJoinsAndIsIdempotent) {
  Runtime rt;
  auto ex = rt.executor();
  EXPECT_EQ(block_on(ex, answer()), 42);
  rt.stop();
  rt.stop();
  EXPECT_TRUE(asio::query(*ex.target<asio::io_context::executor_type>(), asio::execution::context).stopped());
}

TEST(Runtime, StopFromAWorkerIsRefused) {
  Runtime rt;
  auto task = [](Runtime& rt) -> asio::awaitable<bool> {
    try {
      rt.stop();
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(block_on(rt.executor(), task(rt)));
}

}  // namespace
}  // namespace vexo::async
