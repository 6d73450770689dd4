// The launcher's entry: logging, the shell with its services and handlers, then the event loop for
// the rest of the process's life.
#pragma once

namespace vexo::app {

// Never returns: the process ends with the loop's exit code (0 after a quit, the last window
// closing or a hand-over to a running launcher; 101 when the application cannot be built).
[[noreturn]] void run(int argc, char** argv);

}  // namespace vexo::app
