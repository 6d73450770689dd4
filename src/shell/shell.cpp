#include "shell/shell.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::shell {

int Shell::run(Handlers handlers) {
  handlers_ = std::move(handlers);
  open_start_windows();
  try {
    if (handlers_.setup) handlers_.setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 Error::from(e).text().c_str());
    std::fflush(stderr);
    if (handlers_.shut_down) run_task(handlers_.shut_down);
    return 1;
  }
  run_loop();
  if (handlers_.exit) run_task(handlers_.exit);
  if (handlers_.shut_down) run_task(handlers_.shut_down);
  tear_down();
  return returned_code();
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
