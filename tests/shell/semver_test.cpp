/*
 * Checks reading, writing and ordering of semantic versions. Accepted texts must come back
 * unchanged from text(), malformed ones must give no version, and compare() is run over a sorted
 * list in both directions.
 */
#include "shell/semver.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

TEST(SemVerTest, ReadsAndWritesVersions) {
  for (const char* text : {"0.0.0", "26.815.83", "1.2.3-rc.1", "1.2.3-alpha.0.x-y", "1.2.3+build.7",
                           "1.2.3-beta+exp.sha.5114f85"}) {
    auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->text(), text);
  }
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
  // The last text has a major number of 2^64, one more than 64 bits can hold, so an overflow must
  // refuse and not wrap to 0.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3-a_b", " 1.2.3", "1.2.-3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11, and a pre-release is below its
// release.
TEST(SemVerTest, OrdersByPrecedence) {
  // Each is below the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0",         "10.0.0",
                             "26.815.83",   "26.815.84",     "26.816.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semver(ascending[i]);
    auto higher = *parse_semver(ascending[i + 1]);
    EXPECT_EQ(compare(lower, higher), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(higher, lower), std::strong_ordering::greater) << ascending[i + 1];
  }
  // Build metadata takes no part in the order.
  EXPECT_EQ(compare(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace vexo::shell
