// The running application as the core's handlers see it: the shell, the context it was built with,
// the start-with-the-system service, and the shared state once setup has handed it over.
#pragma once

#include <memory>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "shell/autostart.hpp"
#include "shell/shell.hpp"
#include "support/async/clock.hpp"

namespace vexo::app {

class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<shell::Shell> shell, AppContext context, shell::Autostart autostart,
      std::shared_ptr<async::Clock> clock = std::make_shared<async::SystemClock>())
      : shell_(std::move(shell)),
        context_(std::move(context)),
        autostart_(std::move(autostart)),
        clock_(std::move(clock)) {}

  shell::Shell& shell() const { return *shell_; }
  const std::shared_ptr<shell::Shell>& shell_handle() const { return shell_; }
  const AppContext& context() const { return context_; }
  const shell::Autostart& autostart() const { return autostart_; }
  // Every wait and every "now" of the parts and their tasks; lives as long as the application.
  async::Clock& clock() const { return *clock_; }
  // The same clock, counted: for a task that may outlive the application object.
  const std::shared_ptr<async::Clock>& clock_handle() const { return clock_; }

  // Nothing before setup has handed the state to the shell.
  std::shared_ptr<AppState> state() const { return shell_->try_state<AppState>(); }

 private:
  std::shared_ptr<shell::Shell> shell_;
  AppContext context_;
  shell::Autostart autostart_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace vexo::app
