/*
 * Tests for how log directives select events, what a capture sees and how an event is laid out as
 * a line of text. The first tests parse a directive string into a Filter and query it directly;
 * the later ones send real events through info, warn and debug, then read them back from a Capture
 * or a WrittenLines. The installed filter is state outside any single test, so tests that depend
 * on it set it up themselves.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/shell/scoped_env.hpp"

namespace vexo::log {
namespace {

// A target with no matching directive falls back to the bare level: under
// "info,vexo_launcher_lib=debug", hyper::client passes at Info but not at Debug. Without a bare
// level it is off altogether, even for Error, as the "other" case shows.
TEST(LogFilter, DirectivesByTargetPrefix) {
  struct Case {
    std::string directives;
    Level level;
    std::string target;
    bool enabled;
  };
  const Case cases[] = {
      {"info,vexo_launcher_lib=debug", Level::Debug, "vexo_launcher_lib::config", true},
      {"info,vexo_launcher_lib=debug", Level::Debug, "vexo_launcher_lib", true},
      {"info,vexo_launcher_lib=debug", Level::Debug, "hyper::client", false},
      {"info,vexo_launcher_lib=debug", Level::Info, "hyper::client", true},
      {"info,vexo_launcher_lib=debug", Level::Trace, "vexo_launcher_lib::config", false},
      // A prefix matches whole "::" segments only.
      {"info,vexo_launcher_lib=debug", Level::Debug, "vexo_launcher_libx", false},
      {"warn", Level::Info, "vexo_launcher_lib::config", false},
      {"warn", Level::Warn, "vexo_launcher_lib::config", true},
      {"warn", Level::Error, "other", true},
      // The most specific directive wins, in either order.
      {"vexo_launcher_lib::account=error,vexo_launcher_lib=debug", Level::Warn, "vexo_launcher_lib::account",
       false},
      {"vexo_launcher_lib=debug,vexo_launcher_lib::account=error", Level::Debug, "vexo_launcher_lib::social",
       true},
      // A bare target enables everything below it.
      {"vexo_launcher_lib", Level::Trace, "vexo_launcher_lib::content", true},
      {"vexo_launcher_lib", Level::Error, "other", false},
      {"", Level::Error, "vexo_launcher_lib", false},
      {"INFO", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.directives);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
}

TEST(LogFilter, ABadDirectiveFailsTheWhole) {
  // Unknown level, empty target, space in a target, stray symbols: the valid "info" beside two of
  // them does not rescue the string.
  for (const char* bad : {"info,vexo_launcher_lib=loud", "=debug", "a b=info", "info,%%"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogCapture, SeesEventsWithFieldsWhateverTheFilter) {
  // "error" would drop the debug event below, so finding it proves that a capture is not subject
  // to the filter.
  install(*Filter::parse("error"), false);
  Capture capture;
  debug(target::config, "config is not readable; using defaults", {{"err", "expected value"}, {"port", 4}});
  auto events = capture.find("config is not readable; using defaults", target::config);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Debug);
  EXPECT_EQ(events[0].field("err"), "expected value");
  // Field values come back as text, so the number 4 is compared as "4".
  EXPECT_EQ(events[0].field("port"), "4");
  EXPECT_FALSE(events[0].field("url"));
  // Puts a default filter in place so that "error" does not carry over into later tests of the
  // same process.
  install(Filter(), false);
}

// The bare lockfile value already carries quotes and backslashes and must not be escaped again,
// while err gains both. A line break is written as \n even in the bare url, so one event stays on
// one line.
TEST(LogLines, TextsAreQuotedOnceBareFieldsAndNumbersAsTheyStand) {
  WrittenLines written;
  info(target::localapi, "lockfile removed",
       {Field::bare("lockfile", R"("/tmp/a \"b\"")"),
        {"err", "a \"b\"\n"},
        {"port", 4312},
        {"ok", true},
        Field::bare("url", "http://x/a\nb")});
  const auto lines = written.lines();
  ASSERT_EQ(lines.size(), 1u);
  // 2026-12-16T10:30:04.123456Z
  ASSERT_GE(lines[0].size(), 28u);
  // The date fills columns 0 to 9, T is at 10, the time with microseconds runs from 11 to 25, and
  // Z and a space close the stamp at 26 and 27.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0].substr(26, 2), "Z ");
  EXPECT_TRUE(lines[0].ends_with("\n"));
  EXPECT_EQ(written.without_time(),
            std::vector<std::string>{
                R"( INFO vexo_launcher_lib::localapi: lockfile removed lockfile="/tmp/a \"b\"")"
                R"( err="a \"b\"\n" port=4312 ok=true url=http://x/a\nb)"});
}

TEST(LogLines, OnlyWhatTheFilterPassesIsWritten) {
  WrittenLines written(*Filter::parse("warn"));
  info(target::config, "not written");
  warn(target::config, "written");
  EXPECT_EQ(written.without_time(), std::vector<std::string>{" WARN vexo_launcher_lib::config: written"});
}

// The byte 0xff alone is not valid UTF-8, so it leaves colours on, whereas "false" turns them off
// because its meaning is not looked at.
TEST(LogLines, NoColorTurnsColoursOffOnlyWhenSetNotEmptyAndUnicode) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true},     {"1", false},
      {"false", false},     {"\xff", true}, {"caf\xc3\xa9", false}};
  for (const auto& [value, colours] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    shell::test_support::ScopedEnv no_color("NO_COLOR", value ? value->c_str() : nullptr);
    // Keeps a VEXO_LOG from the developer's own shell from filtering out the warning.
    shell::test_support::ScopedEnv filter("VEXO_LOG", nullptr);
    WrittenLines written;
    install_from_environment();
    warn(target::config, "config is not readable; using defaults");
    const auto lines = written.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The escape byte 0x1b begins a terminal colour sequence, so its presence stands for colours.
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, colours) << lines[0];
  }
}

}  // namespace
}  // namespace vexo::log
