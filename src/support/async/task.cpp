#include "support/async/task.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <stdexcept>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::async {

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name) {
  asio::co_spawn(executor, std::move(task),
                 [name = std::move(name)](std::exception_ptr e) { log_task_end(name, std::move(e)); });
}

void log_task_end(const std::string& name, std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    const Error error = Error::from_current();
    if (error.is(ErrorKind::Cancelled)) {
      log::debug(log::target::root, "task cancelled", {{"task", name}, {"err", error.text()}});
    } else {
      log::error(log::target::root, "task failed", {{"task", name}, {"err", error.text()}});
    }
  }
}

namespace detail {

void check_block_on_thread(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  bool on_its_thread = false;
  if (const auto* io = executor.target<IoExecutor>()) {
    on_its_thread = io->running_in_this_thread();
  } else if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) {
    on_its_thread = strand->get_inner_executor().running_in_this_thread();
  }
  if (on_its_thread) {
    throw std::logic_error("block_on called from a thread of the executor it waits on");
  }
}

}  // namespace detail

}  // namespace vexo::async
