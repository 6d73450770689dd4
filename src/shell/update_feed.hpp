// The launcher's update feed: the offered release and, for this platform, its installer's address and
// signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/semver.hpp"

namespace vexo::shell {

// The key of this build's entry in a feed's "platforms".
inline constexpr std::string_view update_platform = "linux-x86_64";

// An RFC 3339 date-time as the feed wrote it: the local fields and the offset from UTC.
struct FeedDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string fraction;    // the digits after ".", as written (possibly empty)
  int offset_seconds = 0;  // east of UTC
};

std::optional<FeedDate> parse_rfc3339(std::string_view text);

// What a check found: the update record that a download and an install work on.
struct UpdateRecord {
  SemVer version{};
  std::string current_version{};
  std::optional<std::string> notes{};
  std::optional<FeedDate> date{};
  std::string url{};
  std::string signature{};  // base64 text of the installer's minisign signature file
};

// Whether two records describe the same installer: an installer downloaded for one may serve the other.
bool same_release(const UpdateRecord& a, const UpdateRecord& b);

struct FeedEntry {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<FeedDate> date;
  std::string url;
  std::string signature;
};

// Reads the feed's JSON object (unknown keys ignored). Fails (vexo::Error) on text that is not such an
// object, a missing or unreadable version, a pub_date that is not RFC 3339, or no entry for `platform`.
FeedEntry parse_update_feed(std::string_view body, std::string_view platform);

}  // namespace vexo::shell
