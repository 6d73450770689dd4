// Per-title channels and automatic updates through the real launcher over its headless bridge: the
// bytes of config.json, the channel the library follows, and the updates a refresh starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/fs.hpp"
#include "tests/library/launcher_install_rig.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::Launcher;
using testkit::put_file;

// Publishes a first release before each test starts its launcher. The source path is set by its
// member initializer, so it is ready when the constructor body writes the game file and publishes
// the folder.
struct ChoicesThroughTheLauncher : testkit::LauncherInstall {
  ChoicesThroughTheLauncher() {
    put_file(source / "game.bin", testkit::noise(100 * 1024, 1));
    release = publish(source);
  }

  // Version 2.0.0 with one file changed, now on the channel.
  void publish_update() {
    // The whole tree is copied before one file is overwritten, so the new release holds every file
    // of the old one. This copy does not overwrite, so a second call within one test would throw
    // on the files already in v2.
    stdfs::copy(source, sources / "v2", stdfs::copy_options::recursive);
    put_file(sources / "v2/game.bin", testkit::noise(100 * 1024, 2));
    publish(sources / "v2", testkit::versioned("2.0.0"));
  }
  // Reads the file afresh on each call, so a test sees what the launcher has written up to then.
  std::string config_file() const { return fs::read_file(home.app_data() / "config.json"); }

  stdfs::path source = sources / "v1";
  testkit::PackedRelease release;
};

// The choices are made out of order to show that the file sorts them by byte value: B is 66, a is
// 97 and b is 98, so the keys come out as B, a, b. Ids that differ only in case stay separate
// entries.
TEST_F(ChoicesThroughTheLauncher, EachChoiceIsWrittenWholeInKeyOrder) {
  auto launcher = start_settled();
  ASSERT_TRUE(launcher.call("set_channel", {{"id", "b"}, {"channel", "beta"}}).ok);
  // An empty channel is a choice like any other: it is stored as an empty string and does not
  // remove the key.
  ASSERT_TRUE(launcher.call("set_channel", {{"id", "a"}, {"channel", ""}}).ok);
  ASSERT_TRUE(launcher.call("set_channel", {{"id", "B"}, {"channel", "qa"}}).ok);
  ASSERT_TRUE(launcher.call("set_auto_update", {{"id", "t1"}, {"on", true}}).ok);
  ASSERT_TRUE(launcher.call("set_auto_update", {{"id", "a"}, {"on", false}}).ok);
  // The second choice for b replaces its earlier beta, leaving one entry with stable.
  ASSERT_TRUE(launcher.call("set_channel", {{"id", "b"}, {"channel", "stable"}}).ok);

  // The whole text is compared, so indentation, key order and the absence of a newline after the
  // last brace are all fixed here, along with the settings the test never touched.
  EXPECT_EQ(config_file(),
            "{\n"
            "  \"content_base\": \"" +
                service.url("/content") +
                "\",\n"
                "  \"install_root\": \"" +
                games.string() +
                "\",\n"
                "  \"channels\": {\n"
                "    \"B\": \"qa\",\n"
                "    \"a\": \"\",\n"
                "    \"b\": \"stable\"\n"
                "  },\n"
                "  \"game_auto_update\": {\n"
                "    \"a\": false,\n"
                "    \"t1\": true\n"
                "  },\n"
                "  \"auto_update\": true,\n"
                "  \"close_to_tray\": true,\n"
                "  \"hide_on_play\": false,\n"
                "  \"start_with_system\": false,\n"
                "  \"share_presence\": true\n"
                "}");
}

// Choosing a channel that is not on offer is accepted without an error. The library then follows
// stable, the only channel offered, and the mismatch is told in the launcher's output.
TEST_F(ChoicesThroughTheLauncher, AChannelTheAccountIsNotOfferedFallsBackToTheFirstOffered) {
  auto launcher = start_settled();
  auto reply = launcher.call("set_channel", {{"id", "t1"}, {"channel", "beta"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  auto library = launcher.next_event("library");
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0]["channel"], "stable");
  EXPECT_EQ(library[0]["channels"], nlohmann::json::array({"stable"}));
  EXPECT_EQ(library[0]["latest_version"], "1.0.0");
  EXPECT_NE(launcher.out().find("this account is not offered the configured channel; following the first one "
                                "it is offered title=\"t1\" configured=\"beta\" fallback=\"stable\""),
            std::string::npos)
      << launcher.out();
  // The fallback is not written back: the file keeps beta as the player's choice although stable
  // is being followed.
  EXPECT_NE(config_file().find("\"t1\": \"beta\""), std::string::npos);
}

// Takes one install through two updates: 2.0.0 is held back by the switch and starts when it is
// turned on, then 3.0.0 starts from a refresh alone.
TEST_F(ChoicesThroughTheLauncher, TheRefreshStartsAWaitingUpdateUnlessItIsSwitchedOff) {
  auto launcher = start_settled();
  install(launcher);
  // Switched off before the update is published, so that no refresh can find the update while it
  // may still start by itself.
  ASSERT_TRUE(launcher.call("set_auto_update", {{"id", "t1"}, {"on", false}}).ok);
  publish_update();
  // Forgets the requests made by the install, so that the later check for chunk requests counts
  // only what the refresh caused.
  service.clear_requests();

  auto reply = launcher.call("refresh_library");
  ASSERT_TRUE(reply.ok) << reply.text;
  // Events that do not yet show the update are passed over until one reports it as available.
  auto library = launcher.next_event("library");
  while (testkit::status_of(library, "t1") != "update_available") library = launcher.next_event("library");
  EXPECT_EQ(library[0]["auto_update"], false);
  // A second command answered after the refresh: nothing was started by it.
  ASSERT_TRUE(launcher.call("snapshot").ok);
  // Two independent signs that nothing started: no chunk was asked for, and the output does not
  // announce an automatic update.
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_EQ(launcher.out().find("updating automatically"), std::string::npos);

  // Turning the switch on is enough to start the waiting update; the test asks for no refresh in
  // between.
  reply = launcher.call("set_auto_update", {{"id", "t1"}, {"on", true}});
  ASSERT_TRUE(reply.ok) << reply.text;
  auto events = events_until(launcher, "ready");
  EXPECT_EQ(events.back()["payload"][0]["installed_version"], "2.0.0");
  // Comparing the trees shows that the files themselves were updated, beyond the version number
  // reported.
  EXPECT_EQ(testkit::read_tree(games / "t1"), testkit::read_tree(sources / "v2"));
  EXPECT_NE(launcher.out().find("updating automatically title=\"t1\""), std::string::npos);

  // On by default: the next release is taken by a plain refresh.
  stdfs::copy(sources / "v2", sources / "v3", stdfs::copy_options::recursive);
  // Again a single file differs from the release before it, so there is something new to fetch.
  put_file(sources / "v3/game.bin", testkit::noise(100 * 1024, 3));
  publish(sources / "v3", testkit::versioned("3.0.0"));
  ASSERT_TRUE(launcher.call("refresh_library").ok);
  events = events_until(launcher, "ready");
  EXPECT_EQ(events.back()["payload"][0]["installed_version"], "3.0.0");
}

}  // namespace
}  // namespace vexo::library
