// Rules every reader of a published release format applies (channel pointers, release manifests, the
// catalogue): the schema ceiling and the platform a release was built for. They live here, below
// content, because the service's channel-pointer request needs the platform id too.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexo::platform {

// The newest format version this launcher reads, for every format.
inline constexpr std::uint32_t schema_ceiling = 1;

// Fails with "this {what} is schema {schema}; this launcher understands up to 1. Update the launcher."
// for a schema above the ceiling.
void check_schema(std::uint32_t schema, std::string_view what);

// True for an empty platform (any platform) or one equal to platform_id() byte for byte.
bool check_platform(std::string_view platform);

// The build's operating system and architecture joined by "/": "linux/x86_64".
std::string_view platform_id();
// The same joined by "-", the stem of platform-specific files: "linux-x86_64".
std::string_view platform_file_id();

}  // namespace vexo::platform
