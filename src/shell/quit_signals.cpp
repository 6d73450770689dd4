#include "shell/quit_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "support/system_error.hpp"

namespace vexo::shell {
namespace {

constexpr std::array<int, 3> quit_signals = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor: no signal has the number 0.
constexpr unsigned char stop_byte = 0;

// The handler can only write to a pipe; the watcher thread reads it. The pipe lives as long as the
// process, so a signal that comes late never writes into a descriptor that has since been reused.
int pipe_read = -1;
int pipe_write = -1;

extern "C" void on_quit_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe drops the signal: one already waiting asks for the same quit.
  [[maybe_unused]] ssize_t n = ::write(pipe_write, &byte, 1);
  errno = saved;
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error(errno).with_context("watch the quit signals");
    pipe_read = fds[0];
    pipe_write = fds[1];
    ::fcntl(pipe_write, F_SETFL, ::fcntl(pipe_write, F_GETFL) | O_NONBLOCK);
    for (int signal : quit_signals) {
      struct sigaction old {};
      ::sigaction(signal, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;
      // A handled signal goes back to its default in a program the launcher starts, unlike a blocked
      // one, which every child would inherit.
      struct sigaction action {};
      action.sa_handler = on_quit_signal;
      ::sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

QuitSignals::QuitSignals(OnSignal on_signal) {
  install_once();
  thread_ = std::thread(watch, std::move(on_signal));
}

QuitSignals::~QuitSignals() {
  for (;;) {
    if (::write(pipe_write, &stop_byte, 1) == 1) break;
    if (errno == EAGAIN) {
      ::poll(nullptr, 0, 1);
    } else if (errno != EINTR) {
      // The pipe cannot take the stop; the watcher, which owns its callback, ends with the process.
      thread_.detach();
      return;
    }
  }
  thread_.join();
}

void QuitSignals::watch(const OnSignal& on_signal) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(pipe_read, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == stop_byte) return;
    on_signal(byte);
  }
}

}  // namespace vexo::shell
