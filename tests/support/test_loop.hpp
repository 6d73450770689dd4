// A single-threaded loop for tests of asynchronous code, with a manual clock: every
// interleaving is fixed, and time moves only when the test says so.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/async/manual_clock.hpp"
#include "support/async/task.hpp"

namespace vexo::testkit {

namespace asio = boost::asio;

// The outcome of a task started on a test loop, filled in when it ends.
template <typename T>
struct Pending {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  bool finished = false;

  // The result, or the task's exception rethrown; only once finished.
  T get() {
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
};

// Runs `task` on `executor`, recording its end in the returned record (which the task shares, so
// it may outlive the caller's interest).
template <typename T>
std::shared_ptr<Pending<T>> spawn_pending(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto pending = std::make_shared<Pending<T>>();
  auto body = [](asio::awaitable<T> task, std::shared_ptr<Pending<T>> pending) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        pending->result.emplace(co_await std::move(task));
      }
    } catch (...) {
      pending->failure = std::current_exception();
    }
    pending->finished = true;
  };
  asio::co_spawn(executor, body(std::move(task), pending), [](std::exception_ptr) {});
  return pending;
}

class TestLoop {
 public:
  asio::any_io_executor executor() { return io_.get_executor(); }
  async::ManualClock& clock() { return clock_; }

  // Starts a detached task (failures are logged) and runs it until it waits.
  void start(asio::awaitable<void> task, std::string name = "test task") {
    async::spawn(executor(), std::move(task), std::move(name));
    run_ready();
  }
  void run_ready() { clock_.run_ready(); }
  // Runs handlers as they come, without moving time, until `done` holds: for tasks that wait on
  // something outside the loop, such as a reply from a loopback service. Throws
  // std::runtime_error after 20 s of waiting (two minutes in the ThreadSanitizer build, which
  // runs several times slower and, in CI, several such tests at once).
  void pump_until(const std::function<bool()>& done) {
#if defined(__SANITIZE_THREAD__)
    constexpr auto patience = std::chrono::seconds(120);
#else
    constexpr auto patience = std::chrono::seconds(20);
#endif
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      io_.restart();
      if (io_.run_one_for(std::chrono::milliseconds(5)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("gave up waiting");
    }
    run_ready();
  }
  void advance(async::Clock::Duration duration) { clock_.advance(duration); }

  // Starts the task and runs it until it waits.
  template <typename T>
  std::shared_ptr<Pending<T>> start_pending(asio::awaitable<T> task) {
    auto pending = spawn_pending(executor(), std::move(task));
    run_ready();
    return pending;
  }

  // Runs the task to its end without moving time and returns its result or rethrows its
  // exception; throws std::logic_error when the task is still waiting.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto pending = start_pending(std::move(task));
    if (!pending->finished) throw std::logic_error("the task is still waiting");
    return pending->get();
  }

  // Runs the task to its end without moving time, pumping the loop while it waits for something
  // outside it (see pump_until).
  template <typename T>
  T run_pumped(asio::awaitable<T> task) {
    auto pending = start_pending(std::move(task));
    pump_until([&] { return pending->finished; });
    return pending->get();
  }

 private:
  asio::io_context io_;
  async::ManualClock clock_{io_};
};

}  // namespace vexo::testkit
