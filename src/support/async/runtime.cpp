#include "support/async/runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace vexo::async {

namespace {

std::size_t worker_count_for(std::size_t requested) {
  std::size_t n = requested != 0 ? requested : std::thread::hardware_concurrency();
  return std::max<std::size_t>(n, 2);
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {
  asio::make_service<detail::BlockingPool>(io_, &blocking_);
  const std::size_t n = worker_count_for(options.worker_threads);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  if (io_.get_executor().running_in_this_thread()) {
    throw std::logic_error("the runtime cannot be stopped from one of its own threads");
  }
  stopped_ = true;
  // Workers first, so that no task hands the blocking pool new work while it drains.
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.join();
}

}  // namespace vexo::async
