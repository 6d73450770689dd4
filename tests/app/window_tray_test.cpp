// Window "main", the tray and quitting, driven by injected shell events.
#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

namespace vexo::testkit {
namespace {

void write_config(const LauncherHome& home, const std::string& text) {
  std::filesystem::create_directories(home.app_data());
  fs::write_atomic(home.app_data() / "config.json", text);
}

const nlohmann::json shown = {{"visible", true}, {"minimized", false}, {"focused", true}};
const nlohmann::json hidden = {{"visible", false}, {"minimized", false}, {"focused", false}};

TEST(WindowTrayTest, CloseHidesToTrayAndTheTrayBringsTheWindowBack) {
  LauncherHome home;
  auto launcher = Launcher::start(home);
  EXPECT_EQ(launcher.window(), shown);

  launcher.inject({{"shell", "close_requested"}});
  EXPECT_EQ(launcher.window(), hidden);
  EXPECT_TRUE(launcher.running());

  // Neither a right click nor an unknown menu item shows the window.
  launcher.inject({{"shell", "tray_click"}, {"button", "right"}});
  launcher.inject({{"shell", "tray_menu"}, {"id", "settings"}});
  EXPECT_EQ(launcher.window(), hidden);

  launcher.inject({{"shell", "tray_click"}, {"button", "left"}});
  EXPECT_EQ(launcher.window(), shown);

  launcher.inject({{"shell", "minimize"}});
  launcher.inject({{"shell", "tray_menu"}, {"id", "open"}});
  EXPECT_EQ(launcher.window(), shown);
}

TEST(WindowTrayTest, HideWindowAlwaysOnlyHides) {
  LauncherHome home;
  write_config(home, R"({"close_to_tray": false})");
  auto launcher = Launcher::start(home);
  for (int i = 0; i < 2; ++i) {
    auto reply = launcher.call("hide_window");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(launcher.window(), hidden);
  }
  EXPECT_TRUE(launcher.running());
}

TEST(WindowTrayTest, EveryWayOutEndsWithExitCodeZero) {
  struct Case {
    std::string name;
    std::string config;
    nlohmann::json message;
  };
  const std::vector<Case> cases = {
      {"command quit", "", {{"id", 99}, {"cmd", "quit"}, {"args", nlohmann::json::object()}}},
      {"tray quit", "", {{"shell", "tray_menu"}, {"id", "quit"}}},
      {"close without close_to_tray", R"({"close_to_tray": false})", {{"shell", "close_requested"}}},
  };
  for (const auto& c : cases) {
    LauncherHome home;
    if (!c.config.empty()) write_config(home, c.config);
    auto launcher = Launcher::start(home);
    launcher.send_line(c.message.dump());
    EXPECT_EQ(launcher.wait().text(), "exit status: 0") << c.name;
  }
}

// What a desktop session sends at logout, a terminal's Ctrl-C and a closed terminal end the launcher as
// its tray's Quit does: through the exit path, so the lockfile with the secret goes too.
TEST(WindowTrayTest, QuitSignalsEndLikeTheTraysQuit) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    LauncherHome home;
    const auto lockfile = home.temp() / "vexo-launcher/launcher.json";
    auto launcher = Launcher::start(home);
    // Answered by the main loop, so setup has run and written the lockfile.
    launcher.window();
    ASSERT_TRUE(std::filesystem::exists(lockfile)) << sigabbrev_np(signal);
    ASSERT_EQ(::kill(launcher.pid(), signal), 0);
    EXPECT_EQ(launcher.wait().text(), "exit status: 0") << sigabbrev_np(signal);
    EXPECT_FALSE(std::filesystem::exists(lockfile)) << sigabbrev_np(signal);
    EXPECT_NE(launcher.out().find("lockfile removed"), std::string::npos) << sigabbrev_np(signal);
  }
}

TEST(WindowTrayTest, ASecondLaunchHandsOverAndBringsTheFirstForward) {
  LauncherHome home;
  auto first = Launcher::start(home);
  first.inject({{"shell", "close_requested"}});
  first.inject({{"shell", "minimize"}});
  ASSERT_EQ(first.window(), (nlohmann::json{{"visible", false}, {"minimized", true}, {"focused", false}}));

  auto second = Launcher::run_to_end(
      home, {"--headless", "--bridge", (home.root() / "second.sock").string(), "vexo://x"});
  EXPECT_EQ(second.text(), "exit status: 0");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "second.sock"));

  // The first launcher queued the hand-over before it let the second go, so the next window query is
  // answered after it.
  EXPECT_EQ(first.window(), shown);
  EXPECT_TRUE(first.running());
}

TEST(WindowTrayTest, InjectedSecondInstanceBringsTheWindowForward) {
  LauncherHome home;
  auto launcher = Launcher::start(home);
  launcher.inject({{"shell", "minimize"}});
  launcher.inject({{"shell", "second_instance"}});
  EXPECT_EQ(launcher.window(), shown);
}

}  // namespace
}  // namespace vexo::testkit
