// SIGTERM, SIGINT and SIGHUP as requests to quit (what a desktop session sends when the player logs out,
// or a terminal's Ctrl-C), so the launcher ends through its own exit path instead of dying by the signal.
#pragma once

#include <functional>
#include <thread>

namespace vexo::shell {

class QuitSignals {
 public:
  using OnSignal = std::function<void(int signal)>;

  // Handles the three signals from now on and calls `on_signal` on a thread of its own for each one
  // that arrives. A signal that was ignored when the process started (nohup, a background job of a
  // script) stays ignored. Once only per process.
  explicit QuitSignals(OnSignal on_signal);
  // Stops calling back; a signal from then on is dropped (the process is already on its way out).
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  static void watch(const OnSignal& on_signal);

  std::thread thread_;
};

}  // namespace vexo::shell
