// The asynchronous runtime: worker threads running one io_context, and a separate pool of
// blocking threads for file work.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/async/blocking.hpp"

namespace vexo::async {

namespace asio = boost::asio;

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: the hardware concurrency; never fewer than 2
  // 0: one a core this process may run on, and never fewer than 4, so that file work that also
  // hashes (a verify) can keep every core busy
  std::size_t blocking_threads = 0;
};

// The cores this process may run on (its affinity), else the hardware concurrency; at least 1.
std::size_t usable_cores();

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
  // an exception thrown by fn leaves the co_await. Code running on this runtime reaches the same
  // pool through async::blocking without a reference to the runtime.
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
  return detail::run_on(blocking_, io_.get_executor(), std::move(fn));
}

}  // namespace vexo::async
