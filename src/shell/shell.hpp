// The shell the launcher runs in: the main-thread event loop, window "main", the tray icon, commands
// from the page, events to it, and the exit. One implementation per platform (headless/ for tests and
// scripted use); everything the core asks of a window system goes through this interface.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_sink.hpp"

namespace vexo::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  unsigned width = 0;
  unsigned height = 0;
  unsigned min_width = 0;
  unsigned min_height = 0;
  bool decorations = true;
  bool create_at_start = true;
};

struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Every operation runs on the main thread (the implementation carries calls from elsewhere over) and
// throws vexo::Error when the window system refuses.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  virtual WindowState state() const = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  Kind kind;
  // For close_requested: the window stays open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct TrayMenuEntry {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;

  static TrayMenuEntry item(std::string id, std::string text) {
    return {Kind::item, std::move(id), std::move(text), true, std::nullopt};
  }
  static TrayMenuEntry separator() { return {Kind::separator, {}, {}, true, std::nullopt}; }
};

struct Icon {
  unsigned width = 0;
  unsigned height = 0;
  std::string rgba;  // width * height pixels, four bytes each, row by row
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<Icon> icon;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The one answer to a command: a JSON value on success, a JSON value (the error's text as a JSON
// string) on failure. Either may be called from any thread, once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string value_json) = 0;
  virtual void reject(std::string value_json) = 0;
};

struct Invoke {
  std::string command;
  nlohmann::json args;  // the object of named arguments; {} when the page sent none
  std::shared_ptr<Responder> responder;
};

// What the core registers before the loop runs. Each runs on the main thread.
struct Handlers {
  // Whether the command was taken; the shell answers "Command {} not found" otherwise.
  std::function<bool(Invoke&)> invoke;
  // Once the loop is ready and the start-up windows exist; an exception ends the process with
  // "Failed to setup app: " and the error.
  std::function<void()> setup;
  std::function<void(Window&, WindowEvent&)> window_event;
  // Once, when the loop ends, before the shell's own clean-up.
  std::function<void()> exit;
  // Once, last before the shell's own clean-up (after the exit handler, or after a setup that
  // failed): ends the core's tasks and drops what setup built, while the shell still stands.
  std::function<void()> shut_down;
};

class Shell : public EventSink {
 public:
  // Runs the event loop on the calling thread until the application exits and returns its exit code.
  // Creates the windows marked for start-up, runs setup, then handles events; when the loop ends, runs
  // the exit handler and the shut-down handler, then does the shell's own clean-up.
  int run(Handlers handlers);
  // Runs `task` on the main thread, after what is already queued. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // The open window with this label, or nothing.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Registers the notification-area icon; throws when it cannot be made.
  virtual void create_tray(TraySpec spec) = 0;
  // Ends the event loop with `code` (the exit handler runs). Safe from any thread.
  virtual void exit(int code) = 0;

 protected:
  // The steps of run(), which each window system provides, in the order run() takes them.
  // Creates the windows marked for start-up.
  virtual void open_start_windows() = 0;
  // Handles events until the application exits (returns at once when exit() came during setup).
  virtual void run_loop() = 0;
  // The shell's own clean-up once the loop and the exit and shut-down handlers are done; a shell
  // whose windows and tray need no undoing keeps this one.
  virtual void tear_down() {}
  // What run() returns at the end: the code exit() was given (0 when the loop ended without one).
  virtual int returned_code() = 0;

  // Runs a task on the main thread's loop; a task that throws is logged, never ends the loop.
  static void run_task(const std::function<void()>& task);

  // Given to run(); read by the backends on the main thread.
  Handlers handlers_;
};

// "Command {} not found": the answer to a command that no handler took.
std::string command_not_found(std::string_view command);

}  // namespace vexo::shell
