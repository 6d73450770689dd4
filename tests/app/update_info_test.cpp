/*
 * Checks the text that the updater hands to the page: the date format, the JSON answer to an
 * update check and the progress payloads, and then the built-in updater settings. Dates go through
 * shell::parse_rfc3339 first, so the expected strings depend on parser and formatter together.
 * JSON is compared as whole strings, which makes key order and spacing part of the contract.
 */
#include "app/update_info.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "shell/minisign.hpp"

namespace vexo::app {
namespace {

TEST(UpdateInfoTest, WritesTheFeedsDate) {
  struct Case {
    const char* feed;
    const char* shown;
  };
  // The hour loses its leading zero while minutes and seconds keep theirs, so 09:05:07 becomes
  // 9:05:07. Trailing zeros of the fraction go, but one digit stays: .120000 gives .12 and .000
  // gives .0. The offset gains seconds and the time is not converted to UTC.
  const Case cases[] = {
      {"2026-03-02T12:00:00Z", "2026-03-02 12:00:00.0 +00:00:00"},
      {"2026-03-02T09:05:07+00:00", "2026-03-02 9:05:07.0 +00:00:00"},
      {"2026-03-02T00:00:00.5Z", "2026-03-02 0:00:00.5 +00:00:00"},
      {"2026-12-31T23:59:59.123456789+05:30", "2026-12-31 23:59:59.123456789 +05:30:00"},
      {"2026-01-01T01:02:03.120000-08:00", "2026-01-01 1:02:03.12 -08:00:00"},
      {"0999-01-01t10:00:00.000z", "0999-01-01 10:00:00.0 +00:00:00"},
      {"2026-06-15T12:00:00-00:45", "2026-06-15 12:00:00.0 -00:45:00"},
  };
  for (const auto& c : cases) {
    auto date = shell::parse_rfc3339(c.feed);
    ASSERT_TRUE(date) << c.feed;
    EXPECT_EQ(format_update_date(*date), c.shown) << c.feed;
  }
}

TEST(UpdateInfoTest, AnswersACheckInTheKeysOrder) {
  shell::UpdateRecord record{.version = *shell::parse_semver("27.0.0-rc.1"), .current_version = "26.815.83"};
  // Absent notes and date are written as null, so the keys are present in both answers.
  EXPECT_EQ(update_info_json(record),
            R"({"version":"27.0.0-rc.1","current_version":"26.815.83","notes":null,"date":null})");
  record.notes = "Fixes \"quotes\"";
  record.date = shell::parse_rfc3339("2026-03-02T12:00:00Z");
  EXPECT_EQ(update_info_json(record),
            R"({"version":"27.0.0-rc.1","current_version":"26.815.83","notes":"Fixes \"quotes\"",)"
            R"("date":"2026-03-02 12:00:00.0 +00:00:00"})");
}

TEST(UpdateInfoTest, ProgressPayloadsKeepAlphabeticalKeys) {
  EXPECT_EQ(downloading_payload(10, 30), R"({"done_bytes":10,"phase":"downloading","total_bytes":30})");
  EXPECT_EQ(downloading_payload(10, std::nullopt),
            R"({"done_bytes":10,"phase":"downloading","total_bytes":null})");
  EXPECT_EQ(ready_payload(), R"({"phase":"ready"})");
  EXPECT_EQ(installing_payload(), R"({"phase":"installing"})");
}

// The built-in key is a real minisign public key, and the configuration asks for the passive mode.
TEST(UpdateInfoTest, BuiltInUpdaterSettingsAreUsable) {
  auto context = build_app_context();
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_NO_THROW(shell::parse_minisign_key(context.updater.public_key));
  EXPECT_EQ(context.updater.install_mode, "passive");
  // Just the end of the feed address is fixed here, so its host can change without touching this
  // test.
  EXPECT_TRUE(context.updater.feed_url.ends_with("/launcher-updates/latest.json"));
}

}  // namespace
}  // namespace vexo::app
