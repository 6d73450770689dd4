#include "shell/shell.hpp"

#include <fmt/format.h>

#include <exception>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::shell {

Shell::~Shell() { stop_runtime(); }

async::Runtime& Shell::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<async::Runtime>(); });
  return *runtime_;
}

void Shell::stop_runtime() {
  if (runtime_) runtime_->stop();
}

void Shell::release_states() {
  std::lock_guard lock(state_mutex_);
  states_.clear();
}

void Shell::run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log::target::root, "a main-thread task failed", {{"err", Error::from(e).text()}});
  }
}

std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace vexo::shell
