#include "shell/shell.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::shell {

Shell::~Shell() { stop_runtime(); }

async::Runtime& Shell::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<async::Runtime>(); });
  return *runtime_;
}

int Shell::run(Handlers handlers) {
  handlers_ = std::move(handlers);
  open_start_windows();
  try {
    if (handlers_.setup) handlers_.setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 Error::from(e).text().c_str());
    std::fflush(stderr);
    stop_runtime();
    release_states();
    return 1;
  }
  run_loop();
  if (handlers_.exit) run_task(handlers_.exit);
  stop_runtime();
  release_states();
  tear_down();
  return returned_code();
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
