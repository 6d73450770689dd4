/*
 * Runs the windows, the tray and the GTK main loop, and routes page commands and close requests to
 * the handlers. Work from other threads enters through post(), waits in queue_ under mutex_, and
 * is run in order by drain() on the main loop. The window map has its own lock, windows_mutex_;
 * both locks are released before a task, a handler or a window's open() or destroy() runs.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/tray.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::shell::gtk {

GtkShell::GtkShell(std::vector<WindowConfig> windows, PageConfig page)
    : window_configs_(std::move(windows)), page_(std::move(page)), main_thread_(std::this_thread::get_id()) {}

std::shared_ptr<Shell> GtkShell::create(std::vector<WindowConfig> windows, PageConfig page) {
  if (!gtk_init_check(nullptr, nullptr))
    throw Error(
        "cannot open the display; start the launcher with --headless --bridge PATH to run without a window");
  return std::shared_ptr<GtkShell>(new GtkShell(std::move(windows), std::move(page)));
}

void GtkShell::open_start_windows() {
  for (const auto& config : window_configs_) {
    if (!config.create_at_start) continue;
    auto window = std::make_shared<MainWindow>(*this, config, page_);
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(config.label, window);
    }
    window->open();
  }
}

void GtkShell::run_loop() {
  {
    std::lock_guard lock(mutex_);
    // An exit() that came before this point has already set the code, so the loop is not entered
    // at all.
    loop_running_ = !exit_code_;
  }
  if (loop_running_) gtk_main();
}

void GtkShell::tear_down() {
  tray_.reset();
  std::map<std::string, std::shared_ptr<MainWindow>, std::less<>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // Swapped out under the lock and destroyed outside it: a callback that called window() during
    // destruction would otherwise deadlock on the non-recursive mutex.
    windows.swap(windows_);
  }
  for (auto& [label, window] : windows) window->destroy();
}

int GtkShell::returned_code() {
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void GtkShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // The pending source takes this task too: three posts before it fires make one source and three
  // tasks.
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // One idle source runs the queue in order; it holds the shell alive until it has run.
  auto* self = new std::weak_ptr<GtkShell>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Only a weak reference waits in the source, so a shell that is already gone makes this a
        // no-op.
        if (auto shell = static_cast<std::weak_ptr<GtkShell>*>(data)->lock()) shell->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::weak_ptr<GtkShell>*>(data); });
}

void GtkShell::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock as the empty check, so a task posted at that moment is
        // either taken by this loop or schedules a new source.
        drain_scheduled_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void GtkShell::create_tray(TraySpec spec) {
  if (!on_main_thread()) throw Error("the tray icon is made on the main thread");
  tray_ = std::make_unique<Tray>(std::move(spec));
}

void GtkShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) returns 3.
    if (!exit_code_) exit_code_ = code;
  }
  post([this] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShell::page_invoke(Invoke invoke) {
  if (!handlers_.invoke || !handlers_.invoke(invoke))
    invoke.responder->reject(json_string(command_not_found(invoke.command)));
}

void GtkShell::request_close(const std::string& label) {
  std::shared_ptr<MainWindow> target;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Keeps the window alive past the erase below, and with it label, which on_delete passes as a
    // reference into the window.
    target = it->second;
  }
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (handlers_.window_event) handlers_.window_event(*target, event);
  if (event.close_prevented) return;
  bool last;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  target->destroy();
  WindowEvent destroyed{WindowEvent::Kind::destroyed};
  if (handlers_.window_event) handlers_.window_event(*target, destroyed);
  if (last) exit(0);
}

void GtkShell::deliver_to_page(std::string line) {
  post([this, line = std::move(line)] {
    // Looked up when the task runs, so a line for a window closed meanwhile is dropped.
    if (auto main = std::static_pointer_cast<MainWindow>(window("main"))) main->deliver(line);
  });
}

void GtkShell::send_to_page(std::string_view event, const std::string& payload_json) {
  deliver_to_page("{\"event\":" + json_string(event) + ",\"payload\":" + payload_json + "}");
}

}  // namespace vexo::shell::gtk
