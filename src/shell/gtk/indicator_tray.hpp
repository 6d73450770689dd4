// The notification-area icon where no StatusNotifierItem host is on the session bus: libayatana-
// appindicator3 shows a status icon of its own (and moves to a host that appears later), with the
// window icon, the tooltip as its title, and the menu. Every click shows the menu; a middle click runs
// the first item, as a left click does in the core's rules.
#pragma once

#include <filesystem>
#include <string>

#include "shell/shell.hpp"

namespace vexo::shell::gtk {

class IndicatorTray {
 public:
  // Main thread; throws vexo::Error when the icon cannot be made.
  explicit IndicatorTray(TraySpec spec);
  ~IndicatorTray();
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

 private:
  TraySpec spec_;
  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkWidget*
  std::filesystem::path icon_dir_;
};

}  // namespace vexo::shell::gtk
