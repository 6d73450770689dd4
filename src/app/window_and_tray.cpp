#include "app/window_and_tray.hpp"

#include "support/async/task.hpp"

namespace vexo::app {

std::atomic<bool> QUITTING{false};

void exit_app(const App& app) { app.shell().exit(0); }

void quit_app(const App& app) {
  QUITTING.exchange(true);
  exit_app(app);
}

void show_main_window(const App& app) {
  auto window = app.shell().window(main_window);
  if (!window) return;
  auto attempt = [](auto&& step) {
    try {
      step();
    } catch (const std::exception&) {
      // The window system refused one step; the next one may still help.
    }
  };
  attempt([&] { window->unminimize(); });
  attempt([&] { window->show(); });
  attempt([&] { window->set_focus(); });
}

void on_second_instance(const App& app) { show_main_window(app); }

boost::asio::awaitable<bool> read_close_to_tray(const AppState& state) {
  auto config = co_await state.config->read();
  co_return config->close_to_tray;
}

void on_window_event(const App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  bool close_to_tray = true;
  if (const AppState* state = app.state())
    close_to_tray = async::block_on(app.runtime().executor(), read_close_to_tray(*state));
  if (close_to_tray && !QUITTING.load()) {
    event.prevent_close();
    try {
      window.hide();
    } catch (const std::exception&) {
      // The close is cancelled either way; the window stays where it is.
    }
    return;
  }
  QUITTING.exchange(true);
}

void build_tray(const std::shared_ptr<App>& app) {
  shell::TraySpec spec;
  spec.id = "launcher";
  spec.tooltip = "Vexo Games";
  spec.menu = {
      shell::TrayMenuEntry::item("open", "Open Vexo Games"),
      shell::TrayMenuEntry::separator(),
      shell::TrayMenuEntry::item("quit", "Quit"),
  };
  spec.menu_on_left_click = false;
  // The shell outlives its tray, and the App outlives the shell's loop.
  std::weak_ptr<App> weak = app;
  spec.on_menu_event = [weak](const std::string& id) {
    if (auto a = weak.lock()) on_tray_menu_event(*a, id);
  };
  spec.on_icon_event = [weak](const shell::TrayIconEvent& event) {
    if (auto a = weak.lock()) on_tray_icon_event(*a, event);
  };
  spec.icon = app->context().default_window_icon;
  app->shell().create_tray(std::move(spec));
}

void on_tray_menu_event(const App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    quit_app(app);
  }
}

void on_tray_icon_event(const App& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up) {
    show_main_window(app);
  }
}

}  // namespace vexo::app
