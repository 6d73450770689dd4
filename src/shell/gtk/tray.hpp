// The notification-area icon: a StatusNotifierItem of our own where a host is on the session bus (a
// left click shows the window, the other button the menu), otherwise the indicator's status icon.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace vexo::shell::gtk {

class IndicatorTray;
class StatusNotifierItem;

class Tray {
 public:
  // Main thread; throws vexo::Error when the icon cannot be made.
  explicit Tray(TraySpec spec);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<IndicatorTray> fallback_;
};

}  // namespace vexo::shell::gtk
