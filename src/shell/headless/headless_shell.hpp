// The shell without a window system: windows are states, the tray is the description it was given, and the
// page is whatever connects to the bridge socket. Tests and scripts drive it through the bridge:
//
//   {"id":N,"cmd":"install_title","args":{"id":"t1"}}  ->  {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"}
//   events, to every client                            ->  {"event":"library","payload":VALUE}
//   {"shell":"close_requested"}  {"shell":"tray_menu","id":"quit"}  {"shell":"tray_click","button":"left"}
//   {"shell":"second_instance"}  {"shell":"minimize"}
//   {"id":N,"shell":"window"}                          ->
//   {"id":N,"ok":{"visible":B,"minimized":B,"focused":B}}
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/headless/bridge.hpp"
#include "shell/shell.hpp"

namespace vexo::shell::headless {

class HeadlessWindow;

class HeadlessShell : public Shell, public std::enable_shared_from_this<HeadlessShell> {
 public:
  // Opens the bridge at `bridge_path`; fails when it cannot be served.
  static std::shared_ptr<HeadlessShell> create(std::vector<WindowConfig> windows,
                                               const std::filesystem::path& bridge_path);
  ~HeadlessShell() override;

  void post(std::function<void()> task) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  void create_tray(TraySpec spec) override;
  void exit(int code) override;

  // A later launch reached this one; Handlers has no say in how it was noticed.
  void set_second_instance_handler(std::function<void()> handler);

 protected:
  void send_to_page(std::string_view event, const std::string& payload_json) override;
  void open_start_windows() override;
  void run_loop() override;
  int returned_code() override;

 private:
  explicit HeadlessShell(std::vector<WindowConfig> windows);
  void on_bridge_message(const ClientRef& from, const nlohmann::json& message);
  void on_shell_event(const ClientRef& from, const nlohmann::json& message);
  void request_close(const std::string& label);

  std::vector<WindowConfig> window_configs_;
  std::function<void()> second_instance_;
  std::optional<TraySpec> tray_;  // main thread only

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;

  std::mutex bridge_mutex_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace vexo::shell::headless
