// What the windowed shell is built with beside its windows, and how start-up asks for one without
// linking the window system into every program that uses the core.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vexo::shell {

struct PageConfig {
  // The response header of every embedded file.
  std::string content_security_policy;
  // A development server's address to load instead of the embedded page ("" for the embedded one).
  std::string dev_url;
  bool inspector = false;
  // Lets a WebDriver session started by a test take over the window's web view.
  bool automation = false;
  std::optional<Icon> window_icon;
};

// Builds the windowed shell; throws vexo::Error when there is no display to open.
using WindowedShellFactory =
    std::function<std::shared_ptr<Shell>(std::vector<WindowConfig> windows, PageConfig page)>;

}  // namespace vexo::shell
