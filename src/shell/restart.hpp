// Starting the launcher again in place of this process.
#pragma once

namespace vexo::shell {

// Replaces this process with a new run of its own executable (/proc/self/exe) with the same
// arguments; every descriptor above 2 is closed in the new image. Returns only by throwing
// (vexo::Error) when that cannot be done.
void restart_process();

}  // namespace vexo::shell
