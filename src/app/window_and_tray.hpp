// Window "main", the tray icon and quitting: a close from the system hides the window while
// close_to_tray is on and the launcher is not quitting; the tray brings it back or quits.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <string>

#include "app/app.hpp"
#include "shell/shell.hpp"

namespace vexo::app {

// Set once by the tray's "quit", the command quit and a close that goes ahead; never reset. Only
// on_window_event reads it.
extern std::atomic<bool> QUITTING;

// Asks the shell to end the application with exit code 0.
void exit_app(const App& app);

// The tray's "Quit", the command quit and a quit signal: sets QUITTING, then exit_app.
void quit_app(const App& app);

// Un-minimises, shows and focuses window "main" when it exists; a failing step is dropped.
void show_main_window(const App& app);

// The single-instance callback: a later launch brings window "main" forward; its arguments and
// working folder change nothing.
void on_second_instance(const App& app);

boost::asio::awaitable<bool> read_close_to_tray(const AppState& state);

// On the main thread, for every window event; acts on close requests only.
void on_window_event(const App& app, shell::Window& window, shell::WindowEvent& event);

// The tray icon "launcher": tooltip "Vexo Games", menu "Open Vexo Games", separator, "Quit"; no menu
// on a left click.
void build_tray(const std::shared_ptr<App>& app);
void on_tray_menu_event(const App& app, const std::string& id);
void on_tray_icon_event(const App& app, const shell::TrayIconEvent& event);

}  // namespace vexo::app
