/*
 * Checks how the update feed's JSON becomes one entry for a platform, and how its dates are read.
 * parse_update_feed() either returns the entry or throws an Error that says what is wrong, while
 * parse_rfc3339() gives an empty result for bad text.
 */
#include "shell/update_feed.hpp"

#include <gtest/gtest.h>

#include "support/error.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::shell {
namespace {

TEST(UpdateFeedTest, TakesThisPlatformsEntry) {
  // Both leading v's are dropped from the version, and unknown keys are ignored at the top level
  // and inside an entry.
  auto entry = parse_update_feed(R"({"version":"vv27.1.0","notes":"Faster","pub_date":"2026-03-02T12:00:00Z",
      "platforms":{"windows-x86_64":{"url":"https://w","signature":"ws"},
                   "linux-x86_64":{"url":"https://l","signature":"ls","extra":1}},"other":[1]})",
                                 update_platform);
  EXPECT_EQ(entry.version.text(), "27.1.0");
  EXPECT_EQ(entry.notes, "Faster");
  ASSERT_TRUE(entry.date);
  EXPECT_EQ(entry.date->hour, 12);
  EXPECT_EQ(entry.url, "https://l");
  EXPECT_EQ(entry.signature, "ls");
}

TEST(UpdateFeedTest, ReadsAFeedWithoutPlatformsAndNameForVersion) {
  // Without "platforms" the url and signature come from the top level, so the platform name "x" is
  // not looked for. A null in notes counts as absent.
  auto entry = parse_update_feed(R"({"name":"v1.2.3","url":"https://u","signature":"s","notes":null})", "x");
  EXPECT_EQ(entry.version.text(), "1.2.3");
  EXPECT_FALSE(entry.notes);
  EXPECT_FALSE(entry.date);
  EXPECT_EQ(entry.url, "https://u");
}

TEST(UpdateFeedTest, FailsOnFeedsItCannotUse) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"([1])", "the update feed is not a JSON object"},
      {R"({"url":"u","signature":"s"})", "the update feed has no version"},
      {R"({"version":"27","url":"u","signature":"s"})",
       "the update feed's version 27 is not a semantic version"},
      {R"({"version":1,"url":"u","signature":"s"})", "the update feed's version is not text"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update feed has no entry for linux-x86_64"},
      {R"({"version":"1.0.0"})", "the update feed has no entry for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the update feed's entry for linux-x86_64 lacks url or signature"},
      {R"({"version":"1.0.0","url":"u","signature":"s","pub_date":"2026-03-02"})",
       "the update feed's pub_date 2026-03-02 is not an RFC 3339 date-time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testkit::error_text([&] { parse_update_feed(c.body, update_platform); }), c.error) << c.body;
  }
  // The feed is not valid JSON here, so the test asks for an Error without fixing its wording.
  EXPECT_THROW(parse_update_feed("{", update_platform), Error);
}

TEST(UpdateFeedTest, ReadsRfc3339DateTimes) {
  // The date exists because 2024 is a leap year. The fraction stays text, so its last zero is
  // kept, and -05:30 becomes -(18000 + 1800) = -19800 seconds.
  auto d = parse_rfc3339("2024-02-29T23:59:58.120-05:30");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2024);
  EXPECT_EQ(d->month, 2);
  EXPECT_EQ(d->day, 29);
  EXPECT_EQ(d->second, 58);
  EXPECT_EQ(d->fraction, "120");
  EXPECT_EQ(d->offset_seconds, -(5 * 3600 + 30 * 60));
  // In order: no leap day in 2023, month 13, hour 24, no offset, an empty fraction, an offset
  // without its colon, trailing text and a one-digit month.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T24:00:00Z",
                          "2026-01-01T00:00:00", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+0100",
                          "2026-01-01T00:00:00Zx", "2026-1-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexo::shell
