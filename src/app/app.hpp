// The running application as the core's handlers see it: the shell, the context it was built with,
// the start-with-the-system service, the runtime, and the shared state once setup has built it.
#pragma once

#include <memory>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "shell/autostart.hpp"
#include "shell/event_sink.hpp"
#include "shell/shell.hpp"
#include "support/async/clock.hpp"
#include "support/async/runtime.hpp"

namespace vexo::app {

// Owns everything the core runs, and ends it in one order (shut_down): the runtime stops, the HTTP
// clients end their transfers, the tasks are dropped, then the state; the shell goes last, so every
// part and task may hold the shell's event sink by reference.
class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<shell::Shell> shell, AppContext context, shell::Autostart autostart,
      std::shared_ptr<async::Clock> clock = std::make_shared<async::SystemClock>());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() const { return *shell_; }
  // Where the parts send their events: the page and in-process listeners.
  shell::EventSink& events() const { return *shell_; }
  const AppContext& context() const { return context_; }
  const shell::Autostart& autostart() const { return autostart_; }
  // Every wait and every "now" of the parts and their tasks; lives as long as the application.
  async::Clock& clock() const { return *clock_; }
  // The same clock, counted, for the parts that keep it that way.
  const std::shared_ptr<async::Clock>& clock_handle() const { return clock_; }
  // The commands' and background tasks' runtime; gone once shut_down has run.
  async::Runtime& runtime() const { return *runtime_; }
  bool has_ended() const { return runtime_ == nullptr; }

  // Nothing before setup has handed the state over, or after shut_down. Set and dropped on the main
  // thread while no command runs.
  AppState* state() const { return state_.get(); }
  void set_state(std::unique_ptr<AppState> state) { state_ = std::move(state); }

  // Stops the runtime, shuts the state's HTTP clients down, drops the tasks, then the state. The
  // clients end their transfers before the runtime's loop is gone: a transfer's result is handed to
  // that loop. Idempotent; on the main thread, never from a task.
  void shut_down();

 private:
  // Declared in the order of their lives: the shell outlives everything below it.
  std::shared_ptr<shell::Shell> shell_;
  AppContext context_;
  shell::Autostart autostart_;
  std::shared_ptr<async::Clock> clock_;
  std::unique_ptr<async::Runtime> runtime_;
  std::unique_ptr<AppState> state_;
};

}  // namespace vexo::app
