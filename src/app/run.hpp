// The launcher's entry: logging, the shell with its services and handlers, then the event loop for
// the rest of the process's life.
#pragma once

#include "shell/windowed.hpp"

namespace vexo::app {

// Replaces the updater's feed and public key of the application configuration (a null member keeps
// the built-in one): for a test build that signs releases with a key of its own. The shipped program
// passes none.
struct UpdaterOverride {
  const char* feed_url = nullptr;
  const char* public_key = nullptr;
};

// Never returns: the process ends with the loop's exit code (0 after a quit, the last window
// closing or a hand-over to a running launcher; 101 when the application cannot be built). The
// windowed shell comes from `windowed` unless the launcher is started with --headless --bridge PATH;
// --dev loads the front end's development server and --automation lets a WebDriver session drive
// the window, both refused by a release build.
[[noreturn]] void run(int argc, char** argv, const shell::WindowedShellFactory& windowed,
                      const UpdaterOverride* updater = nullptr);

}  // namespace vexo::app
