#include "support/system_error.hpp"

#include <cstring>

namespace vexo {

Error system_error(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be into the buffer.
  return Error(std::string(::strerror_r(err, buffer, sizeof buffer)));
}

}  // namespace vexo
