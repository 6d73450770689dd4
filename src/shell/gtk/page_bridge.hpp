// The page bridge of the windowed shell. A script put into every page at its start defines
//
//   window.__vexoBridge = { post(text), onmessage: null }
//
// The page posts one JSON text per message and sets onmessage, which the shell calls with each
// message for the page. The messages are the headless bridge's: {"id","cmd","args"} to the launcher,
// {"id","ok"} or {"id","err"} back, {"event","payload"} for the core's eight events, and
// {"event":"window:resized","payload":null} after the window's size or maximised state changed.
// Drag regions are the page's own: it asks for plugin:window|start_dragging and
// plugin:window|internal_toggle_maximize, and the shell moves the window from the last press it saw.
#pragma once

#include <string>
#include <string_view>

namespace vexo::shell::gtk {

class GtkShell;
class MainWindow;

extern const char* const bridge_script;

// `text` as a JSON string, quotes included: what error texts and event names go to the page as.
std::string json_string(std::string_view text);

// One message from the page of `window` (main thread).
void handle_page_message(GtkShell& shell, MainWindow& window, std::string_view text);

}  // namespace vexo::shell::gtk
