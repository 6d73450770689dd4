// Menus shown on an X display: the mapped override-redirect windows at the top of the stack, as a
// popup menu or the web view's context menu is. Counted from outside the program that shows them.
#pragma once

#include <string>

namespace vexo::testing {

// Throws when the display cannot be opened.
int shown_popups(const std::string& display_name);

}  // namespace vexo::testing
