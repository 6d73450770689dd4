// Starting and stopping a game through the real launcher over its headless bridge: the title is the
// stand-in game, installed from a packed release, and the player is signed in from a stored session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/fs.hpp"
#include "tests/library/games_launcher_rig.hpp"

namespace vexo::library {
namespace {

using testkit::GamesThroughTheLauncher;
using testkit::Launcher;

// Looks only at events that have already arrived and leaves them queued, so next_event can still
// return the same one. Gives null when no "game" event is there.
nlohmann::json queued_game_event(const Launcher& launcher) {
  for (const auto& e : launcher.queued_events())
    if (e["event"] == "game") return e["payload"];
  return nullptr;
}

TEST_F(GamesThroughTheLauncher, PlayThenStop) {
  auto launcher = start();
  // The launcher picks the port and secret itself, so they are read from its lockfile to be
  // compared with the game's arguments and the log.
  const auto lockfile = nlohmann::json::parse(fs::read_file(home.temp() / "vexo-launcher/launcher.json"));
  const std::string secret = lockfile["secret"];
  const int port = lockfile["port"];

  auto played = launcher.call("play", {{"id", "t1"}});
  ASSERT_TRUE(played.ok) << played.text;
  ASSERT_TRUE(played.value.is_number_unsigned()) << played.text;
  const auto pid = played.value.get<std::uint32_t>();
  // Read from the queue without waiting: an event sent after the answer could be missed here and
  // show up as null.
  EXPECT_EQ(queued_game_event(launcher),
            nlohmann::json({{"title", "t1"}, {"running", true}, {"pid", pid}, {"linked", 0}}))
      << "\"game\" comes before the answer";
  // Takes the start event off the queue, so the next "game" event read below is the one for the
  // end.
  EXPECT_EQ(launcher.next_event("game")["running"], true);

  const auto game = report();
  EXPECT_EQ(game["pid"], pid);
  // The launcher's own arguments follow the "--"; with port 5000 the third entry would be
  // "--launcher-port=5000".
  EXPECT_EQ(game["argv"],
            nlohmann::json({(games / "t1/bin/game").string(), "--", "--launcher-port=" + std::to_string(port),
                            "--launcher-secret=" + secret}));
  EXPECT_EQ(game["cwd"], (games / "t1/bin").string());
  EXPECT_EQ(game["fds"], nlohmann::json({0, 1, 2})) << "no descriptor of the launcher reaches the game";
  bool install_root_seen = false;
  // start() sets both variables in the launcher's environment, so this shows that the session URL
  // is removed by name while the install root passes through.
  for (const auto& entry : game["env"]) {
    const std::string text = entry;
    EXPECT_FALSE(text.starts_with("VEXO_SESSION_URL=")) << text;
    install_root_seen = install_root_seen || text == "VEXO_INSTALL_ROOT=" + games.string();
  }
  EXPECT_TRUE(install_root_seen) << "the rest of the environment is inherited";
  EXPECT_EQ(launcher.window()["visible"], true) << "hide_on_play is off";

  auto snapshot = launcher.call("snapshot");
  // The snapshot lists a running game with the same fields as its event, so a page that missed the
  // event can still catch up.
  EXPECT_EQ(snapshot.value["games"],
            nlohmann::json::array({{{"title", "t1"}, {"running", true}, {"pid", pid}, {"linked", 0}}}));
  auto again = launcher.call("play", {{"id", "t1"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "t1 is already running");

  auto stopped = launcher.call("stop_game", {{"id", "t1"}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, "null");
  // Waits for the end event before the next snapshot, as the entry is only sure to be gone by
  // then.
  EXPECT_EQ(launcher.next_event("game"),
            nlohmann::json({{"title", "t1"}, {"running", false}, {"pid", nullptr}, {"linked", 0}}));
  EXPECT_EQ(launcher.call("snapshot").value["games"], nlohmann::json::array());
  EXPECT_EQ(launcher.call("stop_game", {{"id", "t1"}}).value, "t1 is not running");

  // Read after the game has ended, so the output covers the whole run from start to exit. The
  // secret was passed to the game as an argument, yet must not appear in the logged start.
  const std::string out = launcher.out();
  EXPECT_NE(out.find("started the game"), std::string::npos) << out;
  EXPECT_NE(out.find("port=" + std::to_string(port)), std::string::npos) << out;
  EXPECT_NE(out.find("stopping the game"), std::string::npos) << out;
  EXPECT_NE(out.find("the game exited"), std::string::npos) << out;
  EXPECT_EQ(out.find(secret), std::string::npos) << "the secret is never logged";
}

TEST_F(GamesThroughTheLauncher, HideOnPlayHidesTheWindowAndAFriendMustBeKnown) {
  auto launcher = start();
  auto saved = launcher.call("save_settings", {{"settings",
                                                {{"install_root", ""},
                                                 {"auto_update", false},
                                                 {"close_to_tray", true},
                                                 {"hide_on_play", true},
                                                 {"start_with_system", false},
                                                 {"share_presence", true}}}});
  ASSERT_TRUE(saved.ok) << saved.text;
  // Saving the setting must not hide the window by itself; only the play below may.
  EXPECT_EQ(launcher.window()["visible"], true);
  auto played = launcher.call("play", {{"id", "t1"}});
  ASSERT_TRUE(played.ok) << played.text;
  // Checked right after the answer with no wait, so the window has to be hidden by the time play
  // returns.
  EXPECT_EQ(launcher.window()["visible"], false);

  // t1 is still running here, yet the error is about the unknown friend and not about a game
  // already running.
  auto joined = launcher.call("join_friend", {{"id", "f1"}});
  EXPECT_FALSE(joined.ok);
  EXPECT_EQ(joined.value, "they are not on your friends list");

  ASSERT_TRUE(launcher.call("stop_game", {{"id", "t1"}}).ok);
  // The start event was not read in this test and is still queued, so the loop skips it and leaves
  // at the end event, when the game is gone.
  for (;;) {
    if (launcher.next_event("game")["running"] == false) break;
  }
}

}  // namespace
}  // namespace vexo::library
