/*
 * Tries the bus item first and builds the indicator from the same spec if that gives nothing.
 */
#include "shell/gtk/tray.hpp"

#include "shell/gtk/indicator_tray.hpp"
#include "shell/gtk/status_notifier_item.hpp"

namespace vexo::shell::gtk {

Tray::Tray(TraySpec spec) : item_(StatusNotifierItem::create(spec)) {
  if (!item_) fallback_ = std::make_unique<IndicatorTray>(std::move(spec));
}

// Defined here because unique_ptr needs both types complete to delete them.
Tray::~Tray() = default;

}  // namespace vexo::shell::gtk
