// The launcher's entry: logging, the shell with its services and handlers, then the event loop for
// the rest of the process's life.
#pragma once

namespace vexo::app {

// Replaces the updater's feed and public key of the application configuration (a null member keeps
// the built-in one): for a test build that signs releases with a key of its own. The shipped program
// passes none.
struct UpdaterOverride {
  const char* feed_url = nullptr;
  const char* public_key = nullptr;
};

// Never returns: the process ends with the loop's exit code (0 after a quit, the last window
// closing or a hand-over to a running launcher; 101 when the application cannot be built).
[[noreturn]] void run(int argc, char** argv, const UpdaterOverride* updater = nullptr);

}  // namespace vexo::app
