// save_settings with the autostart entry and config.json; open_external and reveal_install_dir with a
// stand-in opener.
#include <optional>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

nlohmann::json settings(std::string install_root, bool start_with_system) {
  return {{"settings",
           {{"install_root", std::move(install_root)},
            {"auto_update", false},
            {"close_to_tray", false},
            {"hide_on_play", true},
            {"start_with_system", start_with_system},
            {"share_presence", false},
            {"theme", "ignored"}}}};
}

TEST(SettingsTest, SaveWritesTheAutostartEntryAndTheWholeConfig) {
  LauncherHome home;
  auto launcher = Launcher::start(home, {shell::EnvChange::set("VEXO_CONTENT_BASE", "https://cdn.test///")});
  auto entry = home.config_home() / "autostart/games.vexo.launcher.desktop";

  auto reply = launcher.call("save_settings", settings("  /games/here \t", true));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // The snapshot reads the registration back from the system, with the rest from the new Config.
  EXPECT_EQ(launcher.call("snapshot").value["settings"], nlohmann::json({{"install_root", "/games/here"},
                                                                         {"auto_update", false},
                                                                         {"close_to_tray", false},
                                                                         {"hide_on_play", true},
                                                                         {"start_with_system", true},
                                                                         {"share_presence", false}}));
  EXPECT_EQ(fs::read_file(home.app_data() / "config.json"),
            "{\n"
            "  \"content_base\": \"https://cdn.test\",\n"
            "  \"install_root\": \"/games/here\",\n"
            "  \"channels\": {},\n"
            "  \"game_auto_update\": {},\n"
            "  \"auto_update\": false,\n"
            "  \"close_to_tray\": false,\n"
            "  \"hide_on_play\": true,\n"
            "  \"start_with_system\": true,\n"
            "  \"share_presence\": false\n"
            "}");

  // A blank install_root keeps the stored one; turning start_with_system off removes the entry.
  reply = launcher.call("save_settings", settings("   ", false));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(launcher.call("snapshot").value["settings"]["start_with_system"], false);
  auto saved = nlohmann::json::parse(fs::read_file(home.app_data() / "config.json"));
  EXPECT_EQ(saved["install_root"], "/games/here");
  EXPECT_EQ(saved["start_with_system"], false);

  // The saved close_to_tray=false is what the next close request obeys.
  launcher.send_line(nlohmann::json{{"shell", "close_requested"}}.dump());
  EXPECT_EQ(launcher.wait().text(), "exit status: 0");
}

TEST(SettingsTest, AnAutostartChangeThatFailsChangesNothingElse) {
  LauncherHome home;
  auto launcher = Launcher::start(home);
  // A file where the autostart folder should be: the entry cannot be written.
  fs::write_atomic(home.config_home() / "autostart", "");
  auto reply = launcher.call("save_settings", settings("/elsewhere", true));
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with(
      "could not change whether the launcher starts with the machine: "))
      << reply.value;
  EXPECT_FALSE(std::filesystem::exists(home.app_data() / "config.json"));
  // close_to_tray is still on: a close hides.
  launcher.inject({{"shell", "close_requested"}});
  EXPECT_TRUE(launcher.running());
}

TEST(SettingsTest, AConfigThatCannotBeWrittenFailsTheSaveButTheChangeHolds) {
  LauncherHome home;
  std::filesystem::create_directories(home.app_data() / "config.json");
  auto launcher = Launcher::start(home);
  auto reply = launcher.call("save_settings", settings("", false));
  ASSERT_FALSE(reply.ok);
  EXPECT_FALSE(reply.value.get<std::string>().empty());
  launcher.send_line(nlohmann::json{{"shell", "close_requested"}}.dump());
  EXPECT_EQ(launcher.wait().text(), "exit status: 0");
}

// Whatever the entry holds, a registration that already matches is left alone: neither written again
// nor removed, and no folder is made for one that is not wanted.
TEST(SettingsTest, AnUnchangedStartWithSystemLeavesTheRegistrationAlone) {
  struct Case {
    std::string name;
    std::optional<std::string> entry;  // the autostart entry before the save; none: no entry
    bool start_with_system;
  };
  const std::vector<Case> cases = {
      {"registered, and wanted", "[Desktop Entry]\nType=Application\nExec=/opt/elsewhere\n# by hand\n", true},
      {"turned off, and not wanted", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"not there, and not wanted", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherHome home;
    const auto folder = home.config_home() / "autostart";
    const auto entry = folder / "games.vexo.launcher.desktop";
    if (c.entry) {
      std::filesystem::create_directories(folder);
      fs::write_atomic(entry, *c.entry);
    }
    auto launcher = Launcher::start(home);
    auto reply = launcher.call("save_settings", settings("", c.start_with_system));
    ASSERT_TRUE(reply.ok) << reply.value;
    if (c.entry) {
      EXPECT_EQ(fs::read_file(entry), *c.entry);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
    EXPECT_EQ(nlohmann::json::parse(fs::read_file(home.app_data() / "config.json"))["start_with_system"],
              c.start_with_system);
  }
}

// A save whose file cannot be written leaves config.json as it was, byte for byte, and no temporary
// file beside it; the new values hold in the running launcher all the same.
TEST(SettingsTest, AFailedSaveKeepsTheOldConfigBytes) {
  LauncherHome home;
  std::filesystem::create_directories(home.app_data());
  const std::string old_bytes = "{\"install_root\": \"/old/games\", \"close_to_tray\": true}\n";
  fs::write_atomic(home.app_data() / "config.json", old_bytes);
  // The new file, with its long install_root, is larger than any file this launcher may write.
  std::string long_root = "/new/";
  long_root.append(600, 'g');
  auto launcher = Launcher::start(home, {file_size_limit(1)});
  auto reply = launcher.call("save_settings", settings(long_root, false));
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("File too large"), std::string::npos) << reply.value;
  EXPECT_EQ(fs::read_file(home.app_data() / "config.json"), old_bytes);
  for (const auto& item : std::filesystem::directory_iterator(home.app_data()))
    EXPECT_FALSE(item.path().filename().string().starts_with(".config.json")) << item.path();
  EXPECT_EQ(launcher.call("snapshot").value["settings"]["install_root"], long_root);
  // close_to_tray is off in memory: a close ends the launcher.
  launcher.send_line(nlohmann::json{{"shell", "close_requested"}}.dump());
  EXPECT_EQ(launcher.wait().text(), "exit status: 0");
}

class LinksTest : public ::testing::Test {
 protected:
  LauncherHome home_;
  FakeOpener opener_{home_};
  std::filesystem::path games_ = home_.root() / "games";
  Launcher launcher_ = Launcher::start(home_, {shell::EnvChange::set("VEXO_INSTALL_ROOT", games_.string())});
};

TEST_F(LinksTest, OpenExternalHandsHttpAddressesOverUnchanged) {
  for (std::string url : {"https://vexo.example/sign in?code=1&x=\"y\"", "http://", "https://"}) {
    auto reply = launcher_.call("open_external", {{"url", url}});
    ASSERT_TRUE(reply.ok) << url << ": " << reply.value;
    EXPECT_EQ(opener_.next_call(), std::vector<std::string>{url});
  }
}

TEST_F(LinksTest, OpenExternalRefusesEverythingElse) {
  for (std::string url : {"HTTPS://vexo.example", " https://vexo.example", "mailto:a@vexo.example",
                          "file:///etc/passwd", "ftp://vexo.example", "-https://x", ""}) {
    auto reply = launcher_.call("open_external", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.value, "refusing to open " + url);
  }
}

TEST_F(LinksTest, RevealOpensOnlyAnInstalledTitlesFolder) {
  std::filesystem::create_directories(games_ / "t1");
  fs::write_atomic(games_ / "plain-file", "");
  std::filesystem::create_directories(home_.root() / "outside");
  auto reply = launcher_.call("reveal_install_dir", {{"id", "t1"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(opener_.next_call(), std::vector<std::string>{(games_ / "t1").string()});

  for (const std::string& id : std::vector<std::string>{"t2", "plain-file", "", ".", "..", "../outside",
                                                        "t1/", "a\\b", "c:", std::string("t\0", 2), "t\n1"}) {
    reply = launcher_.call("reveal_install_dir", {{"id", id}});
    EXPECT_FALSE(reply.ok) << id;
    EXPECT_EQ(reply.value, id + " is not installed");
  }
}

}  // namespace
}  // namespace vexo::testkit
