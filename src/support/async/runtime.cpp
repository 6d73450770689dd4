#include "support/async/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <stdexcept>

namespace vexo::async {

namespace {

std::size_t worker_count_for(std::size_t requested) {
  std::size_t n = requested != 0 ? requested : std::thread::hardware_concurrency();
  return std::max<std::size_t>(n, 2);
}

std::size_t blocking_count_for(std::size_t requested) {
  if (requested != 0) return requested;
  return std::max<std::size_t>(usable_cores(), 4);
}

}  // namespace

std::size_t usable_cores() {
  std::size_t cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(cores, 1);
}

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_count_for(options.blocking_threads)) {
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
