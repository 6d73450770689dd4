// Menus shown on an X display (the mapped override-redirect windows at the top of the stack, as a
// popup menu or the web view's context menu is), counted from outside the program that shows them, and
// the pointer input that opens one.
#pragma once

#include <string>

namespace vexo::shell::test_support {

// Throws when the display cannot be opened.
int shown_popups(const std::string& display_name);

// A click of the right button at (x, y) on the screen, as the X server delivers a real one.
void right_click(const std::string& display_name, int x, int y);

}  // namespace vexo::shell::test_support
