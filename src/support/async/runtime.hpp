// The asynchronous runtime: worker threads running one io_context, and a separate pool of
// blocking threads for file work.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: the hardware concurrency; never fewer than 2
  std::size_t blocking_threads = 4;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t worker_count() const { return workers_.size(); }

  // Runs fn on a blocking thread and resumes the caller on its own executor with fn's result;
  // an exception thrown by fn leaves the co_await.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> blocking(F fn);

  // Stops the workers, lets the blocking threads finish the file work already handed to them
  // and joins every thread. Tasks that have not finished are dropped. Idempotent; never call it
  // from a worker or blocking thread.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  // The result travels as an optional so that R need not be default-constructible.
  using Carried = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
  auto initiate = [this, fn = std::move(fn)](auto handler) mutable {
    auto resume_on = asio::get_associated_executor(handler, io_.get_executor());
    asio::post(blocking_, [fn = std::move(fn), handler = std::move(handler), resume_on]() mutable {
      std::exception_ptr failure;
      Carried result;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(resume_on, asio::append(std::move(handler), failure, std::move(result)));
    });
  };
  auto carried = co_await detail::suspend<void(std::exception_ptr, Carried)>(std::move(initiate));
  if constexpr (!std::is_void_v<R>) co_return std::move(*carried);
}

}  // namespace vexo::async
