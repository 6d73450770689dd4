#include "shell/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"

namespace vexo::shell {

void restart_process() {
  std::vector<std::string> args;
  try {
    auto cmdline = fs::read_file("/proc/self/cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
  } catch (Error& e) {
    throw std::move(e).context("restart the launcher: read its arguments");
  }
  if (args.empty()) throw Error("restart the launcher: it has no arguments");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new run opens what it needs itself; the single-instance lock and sockets must not leak in.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  throw system_error(errno).context("restart the launcher");
}

}  // namespace vexo::shell
