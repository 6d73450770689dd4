// Semantic versions as release feeds write them, ordered by semantic-versioning precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
  std::string build;             // after "+"; ignored when ordering

  // "1.2.3-rc.1+abc"
  std::string text() const;
};

// MAJOR.MINOR.PATCH with optional "-pre" and "+build"; numbers without leading zeros. Anything else
// (leading "v" included: the caller drops it) gives nullopt.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a release above its pre-releases, then the identifiers one by one
// (numeric ones numerically and below alphanumeric ones, a longer list above its prefix). Build
// metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace vexo::shell
