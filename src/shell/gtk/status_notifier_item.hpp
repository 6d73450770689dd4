// The notification-area icon as a StatusNotifierItem of our own over GDBus, for a session bus with a
// host: the host tells a left click (Activate) from the menu, which it shows from the menu exported
// over dbusmenu or asks the item for (ContextMenu). Everything here runs on the main thread, whose
// main context receives the host's calls.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace vexo::shell::gtk {

class StatusNotifierItem {
 public:
  // Nothing, and `spec` untouched, when there is no session bus or no host on it, or the item cannot be
  // put on the bus.
  static std::unique_ptr<StatusNotifierItem> create(TraySpec& spec);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem(GDBusConnection* bus, TraySpec spec);
  // Whether the item is on the bus.
  bool export_item();
  void register_with_watcher();
  void popup_menu(int x, int y);
  void on_method(const std::string& method, GVariant* parameters);
  GVariant* property(const std::string& name) const;

  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError** error, gpointer self);

  TraySpec spec_;
  GDBusConnection* bus_;
  std::string bus_name_;
  unsigned object_id_ = 0;
  unsigned name_id_ = 0;
  unsigned watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_up_ = false;
  DbusmenuServer* menu_server_ = nullptr;
  GtkWidget* menu_ = nullptr;  // the same entries, shown on ContextMenu
};

}  // namespace vexo::shell::gtk
