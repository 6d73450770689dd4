#include "app/app.hpp"

#include <utility>

namespace vexo::app {

App::App(std::shared_ptr<shell::Shell> shell, AppContext context, shell::Autostart autostart,
         std::shared_ptr<async::Clock> clock)
    : shell_(std::move(shell)),
      context_(std::move(context)),
      autostart_(std::move(autostart)),
      clock_(std::move(clock)),
      runtime_(std::make_unique<async::Runtime>()) {}

App::~App() { shut_down(); }

void App::shut_down() {
  if (!runtime_) return;
  // No task runs from here on; what the clients end below only queues up in the stopped loop.
  runtime_->stop();
  if (state_) {
    for (const auto& client : state_->http_clients) client->shut_down();
  }
  // Drops every task, and with them the parts they held, before the state and the shell.
  runtime_.reset();
  state_.reset();
}

}  // namespace vexo::app
