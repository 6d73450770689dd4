// The notification-area icon through a StatusNotifierItem (libayatana-appindicator3): the window
// icon, the tooltip as its title, and the menu. The host shows the menu on a click; a middle click
// runs the first item, as a left click does in the core's rules.
#pragma once

#include <filesystem>
#include <string>

#include "shell/shell.hpp"

namespace vexo::shell::gtk {

class Tray {
 public:
  // Main thread; throws vexo::Error when the icon cannot be made.
  explicit Tray(TraySpec spec);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  TraySpec spec_;
  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkWidget*
  std::filesystem::path icon_dir_;
};

}  // namespace vexo::shell::gtk
