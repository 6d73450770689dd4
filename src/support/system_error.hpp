// Errors from system calls, worded as the system words them.
#pragma once

#include "support/error.hpp"

namespace vexo {

// The system's message for an errno value ("No such file or directory").
Error system_error(int err);

}  // namespace vexo
