// Starting tasks: detached tasks whose failures are logged, and a blocking wait for the main thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace vexo::async {

namespace asio = boost::asio;

// The co_await rule (GCC 12): for a temporary that a co_await expression itself makes by aggregate
// initialisation (`Options{...}`, designated initialisers, `Options(a, b)` of an aggregate, a bare
// `{...}` argument), as a lambda that captures by value, or through `?:`, the compiler runs a
// destructor on frame storage that was never constructed; such a value is named in a statement of
// its own first. Temporaries made by a constructor or a function (`std::string(n, 'x')`,
// `ClientRequest::get(url)`, a value-initialised `Options()`), lambdas that capture only by
// reference, named values passed by move, and `co_await f(args)` itself are awaited directly. A
// braced list that becomes a std::initializer_list does not compile inside a co_await expression at
// all. scripts/check-coawait finds the braced, by-value-lambda and `?:` forms; it cannot tell a
// braced constructor call from an aggregate, so a constructor is called with parentheses there.

// Starts a detached task. An exception that leaves it is logged with the task's name (field
// "task") and the error's text (field "err"): "task cancelled" at debug level for a Cancelled
// error, "task failed" at error level for anything else. It never ends the process.
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name);

// Logs an exception that ended the named task as spawn does; nothing for a null pointer.
void log_task_end(const std::string& name, std::exception_ptr failure);

namespace detail {
// Throws when the calling thread runs the executor's handlers, where waiting would deadlock.
void check_block_on_thread(const asio::any_io_executor& executor);

// The promise lives in the coroutine frame, so the waiting thread never touches it after the
// result is set.
template <typename T>
asio::awaitable<void> fulfil(asio::awaitable<T> task, std::promise<T> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done.set_value();
    } else {
      done.set_value(co_await std::move(task));
    }
  } catch (...) {
    done.set_exception(std::current_exception());
  }
}
}  // namespace detail

// Runs the task on the executor and waits for it on the calling thread, which must not be one
// of the executor's threads. Returns its result or rethrows its exception.
template <typename T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  detail::check_block_on_thread(executor);
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(executor, detail::fulfil(std::move(task), std::move(done)), asio::detached);
  return result.get();
}

}  // namespace vexo::async
