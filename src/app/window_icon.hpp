// The default window icon, drawn once from its shape: 32 x 32 RGBA pixels compiled into the program.
#pragma once

#include "shell/shell.hpp"

namespace vexo::app {

shell::Icon default_window_icon();

}  // namespace vexo::app
