// What a piece of test code, or a task run on a loop of its own, fails with.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <string>
#include <utility>

#include "support/error.hpp"

namespace vexo::testkit {

// The error that `f` throws; when it throws none, the test fails.
template <typename F>
Error error_of(F&& f) {
  try {
    std::forward<F>(f)();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    return e;
  }
  return Error("no error");
}

// The text of the error that `f` throws, or "(no error)": for tables in which success is one of
// the cases.
template <typename F>
std::string error_text(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// The loop run_alone runs on: one per thread, kept until the thread ends. A client's driver
// thread posts a result and then signals the loop, so a loop made for one call could be destroyed
// while that signal is still on its way.
inline boost::asio::io_context& thread_loop() {
  thread_local boost::asio::io_context io;
  return io;
}

// Runs `work` to its end on this thread's loop and returns its result or rethrows its exception.
template <typename T>
T run_alone(boost::asio::awaitable<T> work) {
  boost::asio::io_context& io = thread_loop();
  if (io.get_executor().running_in_this_thread()) throw std::logic_error("run_alone inside run_alone");
  io.restart();
  auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return result.get();
}

// The error that `work` ends with when run alone; when it succeeds, the test fails.
template <typename T>
Error failure_of(boost::asio::awaitable<T> work) {
  return error_of([&] { run_alone(std::move(work)); });
}

}  // namespace vexo::testkit
