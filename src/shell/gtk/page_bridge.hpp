// The page bridge of the windowed shell. A script put into every page at its start defines
// `window.vexoShell`:
//
//   vexoShell.invoke(cmd, args)      -> Promise of the command's JSON answer; rejects with its error text
//   vexoShell.listen(event, handler) -> Promise of a function that removes the listener
//   vexoShell.window.minimize() / toggleMaximize() / isMaximized() -> Promise
//   vexoShell.window.onResized(handler)  -> Promise of a function that removes it
//   an element with the attribute data-vexo-drag-region moves the window when pressed and
//   maximises or restores it on a double click (its buttons, links and fields excepted)
//
// It carries the headless bridge's messages: {"id","cmd","args"} to the launcher, {"id","ok"} or
// {"id","err"} back, {"event","payload"} for the core's events, and {"window":"resized","payload":
// {"width","height"}} for the window.
#pragma once

#include <string_view>

namespace vexo::shell::gtk {

class GtkShell;
class MainWindow;

extern const char* const bridge_script;

// One message from the page of `window` (main thread).
void handle_page_message(GtkShell& shell, MainWindow& window, std::string_view text);

}  // namespace vexo::shell::gtk
