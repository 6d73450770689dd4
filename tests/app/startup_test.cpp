// Process start: the logging rules read from the launcher's own standard output, the shell choice, and
// a setup that fails.
#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

// Starts a launcher whose config.json cannot be parsed (a warning of vexo_launcher_lib::config), feeds
// its bridge a line that is no message (a debug line of vexo_launcher_lib), quits, and returns what it
// wrote to standard output.
std::string startup_output(std::vector<shell::EnvChange> env) {
  // Quitting comes before reading the output, so what is returned covers the whole run up to the
  // exit. The exit check is an EXPECT because GoogleTest's fatal ASSERT macros cannot be used in a
  // function that returns a value.
  LauncherHome home;
  std::filesystem::create_directories(home.app_data());
  fs::write_atomic(home.app_data() / "config.json", "{");
  auto launcher = Launcher::start(home, std::move(env));
  launcher.send_line("not json");
  EXPECT_EQ(launcher.quit().text(), "exit status: 0");
  return launcher.out();
}

TEST(StartupTest, LogFilterFollowsVexoLog) {
  const std::string debug_line =
      "DEBUG vexo_launcher_lib: the bridge ignored a line that is not a JSON object";
  const std::string warn_line = "WARN vexo_launcher_lib::config: config is not readable; using defaults";
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool debug;
    bool warn;
  };
  // A directive for vexo_launcher_lib also governs vexo_launcher_lib::config, so
  // "info,vexo_launcher_lib=error" hides the warning although info alone would let it through. One
  // bad directive discards the whole value: "warn,vexo_launcher_lib=loud" still shows the debug
  // line, as unset does, and so does a value that is not UTF-8.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, true, true},
      {"warn", "warn", false, true},
      {"error for the launcher", "info,vexo_launcher_lib=error", false, false},
      {"one bad directive", "warn,vexo_launcher_lib=loud", true, true},
      {"empty", "", false, false},
      {"not UTF-8", "warn\xff", true, true},
  };
  for (const auto& c : cases) {
    auto env = c.value ? shell::EnvChange::set("VEXO_LOG", *c.value) : shell::EnvChange::unset("VEXO_LOG");
    // Colours are switched off because escape codes within a line could split the level from the
    // target, and the plain-text searches below would miss it.
    auto out = startup_output({env, shell::EnvChange::set("NO_COLOR", "1")});
    EXPECT_EQ(out.find(debug_line) != std::string::npos, c.debug) << c.name << "\n" << out;
    EXPECT_EQ(out.find(warn_line) != std::string::npos, c.warn) << c.name << "\n" << out;
    if (c.name == "empty") {
      // Set but empty differs from unset: it silences the log entirely, which the two searches
      // above could not prove.
      EXPECT_EQ(out, "");
    }
  }
}

TEST(StartupTest, ColoursAreOffOnlyForANonEmptyNoColor) {
  // The value's meaning is not read, so "false" turns colours off just as "1" does. An empty value
  // or one that is not UTF-8 leaves them on.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"false", false}, {"\xff", true}};
  for (const auto& [value, colours] : cases) {
    auto env = value ? shell::EnvChange::set("NO_COLOR", *value) : shell::EnvChange::unset("NO_COLOR");
    auto out = startup_output({env});
    // Without this check, a run that logged nothing would pass the cases that expect no escape
    // character.
    ASSERT_NE(out.find("config is not readable; using defaults"), std::string::npos);
    EXPECT_EQ(out.find('\x1b') != std::string::npos, colours) << value.value_or("(unset)");
  }
}

TEST(StartupTest, WithoutADisplayTheWindowedLauncherSaysSoAndBuildsNothing) {
  LauncherHome home;
  auto status = Launcher::run_to_end(
      home, {}, {shell::EnvChange::unset("DISPLAY"), shell::EnvChange::unset("WAYLAND_DISPLAY")});
  EXPECT_FALSE(status.success());
  EXPECT_NE(fs::read_file(home.root() / "once.err")
                .find("cannot open the display; start the launcher with --headless --bridge PATH"),
            std::string::npos)
      << fs::read_file(home.root() / "once.err");
  // The missing data folder shows that the launcher gave up before setup created anything on disk.
  EXPECT_FALSE(std::filesystem::exists(home.app_data()));
}

TEST(StartupTest, HeadlessWithoutABridgeIsRefused) {
  LauncherHome home;
  auto status = Launcher::run_to_end(home, {"--headless"});
  EXPECT_EQ(status, (shell::ExitStatus{shell::ExitStatus::Kind::exited, 2}));
  EXPECT_EQ(fs::read_file(home.root() / "once.err"), "vexo-launcher: --headless needs --bridge PATH\n");
}

TEST(StartupTest, ASetupFailureEndsTheProcessWithItsMessage) {
  LauncherHome home;
  // A file where the application data folder belongs.
  fs::write_atomic(home.app_data(), "");
  // Headless mode with a usable bridge path gets past the display and argument checks, which
  // leaves the blocked data folder as the cause of the failure.
  auto status = Launcher::run_to_end(home, {"--headless", "--bridge", (home.root() / "b.sock").string()});
  EXPECT_FALSE(status.success());
  EXPECT_EQ(fs::read_file(home.root() / "once.err"),
            "Failed to setup app: error encountered during setup hook: Not a directory\n");
}

TEST(StartupTest, ABridgePathThatHoldsAFileIsRefused) {
  LauncherHome home;
  fs::write_atomic(home.root() / "b.sock", "keep me");
  auto status = Launcher::run_to_end(home, {"--headless", "--bridge", (home.root() / "b.sock").string()});
  EXPECT_EQ(status.text(), "exit status: 101");
  EXPECT_TRUE(fs::read_file(home.root() / "once.err").starts_with("the launcher could not be built: "));
  // A launcher that cleared the path before binding its socket would destroy the user's file; the
  // contents must survive the refusal.
  EXPECT_EQ(fs::read_file(home.root() / "b.sock"), "keep me");
}

}  // namespace
}  // namespace vexo::testkit
