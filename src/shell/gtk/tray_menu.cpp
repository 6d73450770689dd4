/*
 * Builds a GTK menu from the tray's entries and connects each item that is not a separator to a
 * small handler, which calls the shared callback with the item's id.
 */
#include "shell/gtk/tray_menu.hpp"

namespace vexo::shell::gtk {

namespace {

struct ItemHandler {
  std::string id;
  const std::function<void(const std::string&)>* on_menu_event;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* handler = static_cast<ItemHandler*>(data);
  // An empty callback is skipped, since calling an empty std::function throws.
  if (*handler->on_menu_event) (*handler->on_menu_event)(handler->id);
}

}  // namespace

GtkWidget* build_tray_menu(const std::vector<TrayMenuEntry>& entries,
                           const std::function<void(const std::string&)>& on_menu_event,
                           GtkWidget** first_item) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    // The signal connection owns the handler and deletes it when the item goes; the callback is
    // held by address, not copied.
    auto* handler = new ItemHandler{entry.id, &on_menu_event};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate), handler,
        [](gpointer data, GClosure*) { delete static_cast<ItemHandler*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // Separators never get here, so this is the first entry with a label. The caller must set the
    // pointer to null beforehand, or it stays as it was.
    if (first_item && !*first_item) *first_item = item;
  }
  gtk_widget_show_all(menu);
  // A new menu has a floating reference; sinking it makes it the caller's own, to be released
  // after the menu is destroyed.
  g_object_ref_sink(menu);
  return menu;
}

}  // namespace vexo::shell::gtk
