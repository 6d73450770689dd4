#include "tests/shell/x_popups.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace vexo::shell::test_support {

namespace {

Display* open(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) throw std::runtime_error("cannot open the display " + display_name);
  return display;
}

}  // namespace

int shown_popups(const std::string& display_name) {
  Display* display = open(display_name);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // GTK keeps 1x1 override-redirect windows of its own mapped off screen; a menu is larger.
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
          attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1)
        ++shown;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return shown;
}

void right_click(const std::string& display_name, int x, int y) {
  Display* display = open(display_name);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, Button3, True, CurrentTime);
  XTestFakeButtonEvent(display, Button3, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace vexo::shell::test_support
