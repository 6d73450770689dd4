// The tray's menu as GTK widgets: each item reports its id through `on_menu_event`, which must outlive
// the menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vexo::shell::gtk {

// A floating reference taken: the caller owns the menu and destroys it.
GtkWidget* build_tray_menu(const std::vector<TrayMenuEntry>& entries,
                           const std::function<void(const std::string&)>& on_menu_event,
                           GtkWidget** first_item = nullptr);

}  // namespace vexo::shell::gtk
