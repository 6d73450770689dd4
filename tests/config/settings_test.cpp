/*
 * Checks the three steps a Settings record goes through: strict reading from JSON, copying into a
 * Config, and building it again from a Config for output. Reading demands all six keys and reports
 * the exact position of a fault, while applying is lenient only about a blank install root.
 */
#include "config/settings.hpp"

#include "support/json/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::config {
namespace {

TEST(Settings, ReadsAllSixKeysOrGivesTheReason) {
  // The closing brace is left off so that a case can append further keys before it. The text is
  // 130 characters long, so in the duplicate case the repeated key ends at column 144 and the
  // error names column 145, the colon after it.
  const std::string full =
      R"({"install_root":"/g","auto_update":false,"close_to_tray":false,"hide_on_play":true,)"
      R"("start_with_system":true,"share_presence":false)";
  const Settings expected{.install_root = "/g",
                          .auto_update = false,
                          .close_to_tray = false,
                          .hide_on_play = true,
                          .start_with_system = true,
                          .share_presence = false};
  struct Case {
    std::string text;
    std::optional<std::string> reason;  // nullopt: reads as `expected`
  };
  // Unknown keys are skipped, even with nested values. A missing key is reported only at the
  // closing brace, here column 108, because until then it could still follow.
  const Case cases[] = {
      {full + "}", std::nullopt},
      {full + R"(,"theme":{"dark":[1]}})", std::nullopt},
      {R"({"install_root":"/g","auto_update":false,"close_to_tray":false,"hide_on_play":true,)"
       R"("start_with_system":true})",
       "missing field `share_presence` at line 1 column 108"},
      {R"({"install_root":5})",
       "install_root: invalid type: integer `5`, expected a string at line 1 column 17"},
      {full + R"(,"auto_update":true})", "duplicate field `auto_update` at line 1 column 145"},
      {R"({"install_root":"/g","auto_update":null})",
       "auto_update: invalid type: null, expected a boolean at line 1 column 39"},
      // The page sends one object; the array form of records is no Settings.
      {R"(["/g",false,false,true,true,false])",
       "invalid type: sequence, expected struct Settings at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::read<Settings>(c.text);
    if (c.reason) {
      // Stops here on an unexpected success, since there would be no error to read below.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().text(), *c.reason);
    } else {
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(read.value(), expected);
    }
  }
}

TEST(Settings, ApplyTrimsTheInstallRootAndKeepsTheOldOneWhenBlank) {
  // Trimming covers Unicode spaces such as U+3000 and U+00A0 but leaves the space inside "/new
  // games" alone.
  const std::pair<std::string, std::string> cases[] = {
      {"/new/games", "/new/games"},
      {"  /new/games \t", "/new/games"},
      {"\u3000/new games\u00A0", "/new games"},
      {"", "/old"},
      {" \t\n", "/old"},
      {"\u2003", "/old"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    Config config;
    config.install_root = "/old";
    apply_settings(config, Settings{.install_root = given,
                                    .auto_update = false,
                                    .close_to_tray = false,
                                    .hide_on_play = true,
                                    .start_with_system = true,
                                    .share_presence = false});
    // Starts from a default Config and compares the whole object, so a change by apply_settings to
    // a field outside the six would show as well.
    Config expected;
    expected.install_root = stored;
    expected.auto_update = false;
    expected.close_to_tray = false;
    expected.hide_on_play = true;
    expected.start_with_system = true;
    expected.share_presence = false;
    EXPECT_EQ(config, expected);
  }
}

TEST(Settings, FromConfigForTheSnapshot) {
  Config config;
  config.install_root = "/games/\xFF\xFEx";
  config.start_with_system = true;
  config.hide_on_play = true;
  // The second argument decides start_with_system: the config says true, yet the JSON below says
  // false. The bytes 0xFF and 0xFE are not UTF-8, and each comes out as one U+FFFD, which keeps
  // the JSON valid.
  const Settings settings = settings_from_config(config, false);
  EXPECT_EQ(json::write_compact(settings),
            "{\"install_root\":\"/games/\uFFFD\uFFFDx\",\"auto_update\":true,\"close_to_tray\":true,"
            "\"hide_on_play\":true,\"start_with_system\":false,\"share_presence\":true}");
}

}  // namespace
}  // namespace vexo::config
