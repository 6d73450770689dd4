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
  // std::runtime_error after 20 s of waiting.
  void pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      io_.restart();
      if (io_.run_one_for(std::chrono::milliseconds(5)) == 0) std::this_thread::yield();
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("gave up waiting");
    }
    run_ready();
  }
  void advance(async::Clock::Duration duration) { clock_.advance(duration); }

  // Runs the task to its end without moving time and returns its result or rethrows its
  // exception; throws std::logic_error when the task is still waiting.
  template <typename T>
  T run(asio::awaitable<T> task) {
    // Shared with the task, which may outlive this call when it is still waiting.
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(io_, wrap(std::move(task), outcome), [](std::exception_ptr) {});
    run_ready();
    if (!outcome->finished) throw std::logic_error("the task is still waiting");
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
  }

 private:
  template <typename T>
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool finished = false;
  };

  template <typename T>
  static asio::awaitable<void> wrap(asio::awaitable<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        outcome->result.emplace(co_await std::move(task));
      }
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    outcome->finished = true;
  }

  asio::io_context io_;
  async::ManualClock clock_{io_};
};

}  // namespace vexo::testkit
