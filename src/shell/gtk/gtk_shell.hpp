// The windowed shell: GTK 3 on the main thread, window "main" with its web view, the page bridge and
// the notification-area icon. Everything GTK runs on the main thread; other threads reach it through
// post(), and nothing here waits on the main thread from elsewhere, so the close handler may wait on
// the runtime without a deadlock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "shell/windowed.hpp"

namespace vexo::shell::gtk {

class MainWindow;
class Tray;

class GtkShell : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  // Opens the display; throws vexo::Error when there is none.
  static std::shared_ptr<Shell> create(std::vector<WindowConfig> windows, PageConfig page);

  void post(std::function<void()> task) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  void create_tray(TraySpec spec) override;
  void exit(int code) override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // A command from the page of `window` (main thread).
  void page_invoke(Invoke invoke);
  // A close asked for by the system or the page (main thread): the core may keep the window.
  void request_close(const std::string& label);
  // Sends one bridge message to the page of window "main"; safe from any thread.
  void deliver_to_page(std::string line);

 protected:
  void send_to_page(std::string_view event, const std::string& payload_json) override;
  void open_start_windows() override;
  void run_loop() override;
  void tear_down() override;
  int returned_code() override;

 private:
  GtkShell(std::vector<WindowConfig> windows, PageConfig page);
  void drain();

  std::vector<WindowConfig> window_configs_;
  PageConfig page_;
  std::thread::id main_thread_;
  std::unique_ptr<Tray> tray_;  // main thread only

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<MainWindow>, std::less<>> windows_;

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  std::optional<int> exit_code_;
  bool loop_running_ = false;
};

}  // namespace vexo::shell::gtk
