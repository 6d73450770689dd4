#include "platform/release_format.hpp"

#include "support/error.hpp"

namespace vexo::platform {
namespace {

#if defined(__linux__)
#define VEXO_OS_NAME "linux"
#elif defined(_WIN32)
#define VEXO_OS_NAME "windows"
#else
#error "no platform id for this operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define VEXO_ARCH_NAME "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VEXO_ARCH_NAME "aarch64"
#else
#error "no platform id for this architecture"
#endif

// Fixed when the launcher is built, so there is nothing to compute or guard at run time.
constexpr std::string_view id = VEXO_OS_NAME "/" VEXO_ARCH_NAME;
constexpr std::string_view file_id = VEXO_OS_NAME "-" VEXO_ARCH_NAME;

}  // namespace

void check_schema(std::uint32_t schema, std::string_view what) {
  if (schema <= schema_ceiling) return;
  throw Error::format("this {} is schema {}; this launcher understands up to {}. Update the launcher.", what,
                      schema, schema_ceiling);
}

bool check_platform(std::string_view platform) { return platform.empty() || platform == id; }

std::string_view platform_id() { return id; }

std::string_view platform_file_id() { return file_id; }

}  // namespace vexo::platform
