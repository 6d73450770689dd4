/*
 * Turns one JSON text from a page into a command and sends the outcome back as JSON. A message is
 * parsed and checked, refused unless the window shows the local page, and then goes one of two
 * ways: plugin commands pass a permission check and run here at once, the rest go to the shell's
 * page_invoke. Both ways share one responder, which joins the request's id to the result and hands
 * the text to the shell.
 */
#include "shell/gtk/page_bridge.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/page_permissions.hpp"
#include "support/error.hpp"
#include "support/json/writer.hpp"
#include "support/log.hpp"

#include <fmt/format.h>

namespace vexo::shell::gtk {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

namespace {

// Answers go back to the page through the main thread, whichever thread answers.
class PageResponder : public Responder {
 public:
  // The shell is held weakly, so a pending answer does not keep it alive; an answer that comes
  // after the shell is gone is dropped.
  PageResponder(std::weak_ptr<GtkShell> shell, nlohmann::json id)
      : shell_(std::move(shell)), id_(std::move(id)) {}
  void resolve(std::string value_json) override { answer("ok", value_json); }
  void reject(std::string value_json) override { answer("err", value_json); }

 private:
  // value_json is put in as it stands, so it must already be complete JSON, with quotes if it is a
  // string. With id 7, resolve("null") delivers {"id":7,"ok":null}; a string id gets its quotes
  // back from dump.
  void answer(std::string_view key, const std::string& value_json) {
    if (auto shell = shell_.lock())
      shell->deliver_to_page("{\"id\":" + id_.dump() + ",\"" + std::string(key) + "\":" + value_json + "}");
  }
  std::weak_ptr<GtkShell> shell_;
  nlohmann::json id_;
};

const char* json_bool(bool value) { return value ? "true" : "false"; }

// The shell commands this shell carries out; the others of the table answer that they are not
// available here. Main thread.
std::string run_plugin_command(GtkShell& shell, MainWindow& window, std::string_view command) {
  // The branches return JSON text that goes unchanged into the answer, so an action without a
  // result returns the word null.
  if (command == "plugin:window|minimize") {
    window.minimize();
    return "null";
  }
  if (command == "plugin:window|unminimize") {
    window.unminimize();
    return "null";
  }
  if (command == "plugin:window|toggle_maximize" || command == "plugin:window|internal_toggle_maximize") {
    window.toggle_maximize();
    return "null";
  }
  if (command == "plugin:window|start_dragging") {
    window.start_dragging();
    return "null";
  }
  if (command == "plugin:window|close") {
    // Closing is asked of the shell by label, unlike the actions above, which call the window
    // directly.
    shell.request_close(window.label());
    return "null";
  }
  if (command == "plugin:window|is_maximized") return json_bool(window.is_maximized());
  if (command == "plugin:window|is_minimized") return json_bool(window.state().minimized);
  if (command == "plugin:window|is_visible") return json_bool(window.state().visible);
  if (command == "plugin:window|is_focused") return json_bool(window.state().focused);
  if (command == "plugin:window|is_decorated") return "false";
  if (command == "plugin:window|is_resizable" || command == "plugin:window|is_maximizable" ||
      command == "plugin:window|is_minimizable" || command == "plugin:window|is_closable" ||
      command == "plugin:window|is_enabled")
    return "true";
  if (command == "plugin:window|is_fullscreen" || command == "plugin:window|is_always_on_top") return "false";
  if (command == "plugin:window|theme") return "\"dark\"";
  if (command == "plugin:window|scale_factor") return std::to_string(window.scale_factor());
  if (command == "plugin:window|inner_size") {
    int width = 0, height = 0;
    window.inner_size(width, height);
    // Doubled braces stand for single ones in fmt: 800 by 600 gives {"width":800,"height":600}.
    return fmt::format("{{\"width\":{},\"height\":{}}}", width, height);
  }
  throw Error::format("{} is not available in this shell", command);
}

}  // namespace

void handle_page_message(GtkShell& shell, MainWindow& window, std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  // The object test must come first, since indexing another kind of value by key throws. A missing
  // cmd is indexed as null and fails is_string. The id need only be present and may be of any JSON
  // type.
  if (!message.is_object() || !message.contains("id") || !message["cmd"].is_string()) {
    log::debug(log::target::root, "the page bridge ignored a message without cmd and id");
    return;
  }
  std::string command = message["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  // Absent or null args leave the empty object; anything else is passed on without a check of its
  // type.
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) args = *it;
  // weak_from_this needs a shell owned by a shared_ptr; without one the responder could never lock
  // it and answers would be lost.
  auto responder = std::make_shared<PageResponder>(shell.weak_from_this(), message["id"]);

  // Only the launcher's own page speaks for the launcher; a page it was led to has no bridge.
  const bool local = window.local_page();
  // This comes before the command is sorted, so it covers plugin commands and the others alike.
  if (!local) {
    responder->reject(json_string(fmt::format("{} refused: this page is not the launcher's", command)));
    return;
  }
  if (is_plugin_command(command)) {
    if (!plugin_command_allowed(command, window.label(), local)) {
      responder->reject(json_string(plugin_command_refused(command)));
      return;
    }
    // An exception becomes a rejection, so the page still gets its answer when a command fails or
    // is not carried out here.
    try {
      responder->resolve(run_plugin_command(shell, window, command));
    } catch (const std::exception& e) {
      responder->reject(json_string(Error::from(e).text()));
    }
    return;
  }
  // The responder moves along with the request, so the answer may come after this function has
  // returned.
  shell.page_invoke(Invoke{std::move(command), std::move(args), std::move(responder)});
}

}  // namespace vexo::shell::gtk
