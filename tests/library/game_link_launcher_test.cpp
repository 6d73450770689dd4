// Games linked to the real launcher's local API while one of them runs: the game side finds the
// launcher through launcher.json, links on /ws, reports presence and asks for a game session, and
// the page follows the count of linked games through "game" events and the snapshot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/library/games_launcher_rig.hpp"
#include "tests/support/game_peer.hpp"
#include "tests/support/loopback.hpp"

namespace vexo::library {
namespace {

using testkit::GamePeer;
using testkit::Launcher;
using LinkedGamesThroughTheLauncher = testkit::GamesThroughTheLauncher;

// The linked count as the snapshot shows it: in launcher, and in every running game's entry.
struct LinkedInSnapshot {
  nlohmann::json launcher;
  std::vector<nlohmann::json> games;
};

LinkedInSnapshot linked_in_snapshot(Launcher& launcher) {
  auto snapshot = launcher.call("snapshot").value;
  LinkedInSnapshot out{snapshot["launcher"]["linked"], {}};
  for (const auto& game : snapshot["games"]) out.games.push_back(game["linked"]);
  return out;
}

// Reads frames until a friends.snapshot that lists this friend.
void read_until_friend(GamePeer& game, const std::string& id) {
  for (;;) {
    auto frame = nlohmann::json::parse(game.read());
    if (frame["type"] != "friends.snapshot") continue;
    for (const auto& friend_ : frame["friends"]["friends"])
      if (friend_["id"] == id) return;
  }
}

TEST_F(LinkedGamesThroughTheLauncher, GamesLinkReportPresenceAskForSessionsAndAreCounted) {
  auto& gateway = service.websocket("/v1/gateway");
  service.on("POST", "/v1/titles/t1/session",
             vexo::testkit::Reply::json(200, R"({"session_token":"gs-9","title_id":"t1","expires_in":600})"));
  service.on("POST", "/v1/titles/t9/session",
             vexo::testkit::Reply::json(403, R"({"message":"t9 is not out yet"})"));
  auto launcher = start();
  gateway.wait_for_received(1);

  auto played = launcher.call("play", {{"id", "t1"}});
  ASSERT_TRUE(played.ok) << played.text;
  const auto pid = played.value.get<std::uint32_t>();
  EXPECT_EQ(launcher.next_event("game"),
            nlohmann::json({{"title", "t1"}, {"running", true}, {"pid", pid}, {"linked", 0}}));
  // The game finds the launcher where its command line says.
  const auto address = testkit::read_lockfile(home.temp());
  const auto argv = report()["argv"];
  EXPECT_EQ(argv[argv.size() - 2], "--launcher-port=" + std::to_string(address.port));
  EXPECT_EQ(argv[argv.size() - 1], "--launcher-secret=" + address.secret);

  testkit::TestLoop loop;
  GamePeer first(loop, address.port, "/ws", address.secret);
  EXPECT_EQ(launcher.next_event("game"), nlohmann::json({{"linked", 1}}));
  const std::string hello_text = first.read();
  const auto hello = nlohmann::json::parse(hello_text);
  EXPECT_EQ(hello["type"], "launcher.hello");
  EXPECT_EQ(hello["launcher"], "26.815.83");
  EXPECT_EQ(hello["player"]["id"], "p1");
  EXPECT_EQ(hello["player"]["gamename"], "Nova");
  EXPECT_EQ(hello["player"].size(), 11u);
  EXPECT_EQ(hello_text.find("st-1"), std::string::npos) << "the launcher's own token stays with it";
  EXPECT_EQ(nlohmann::json::parse(first.read())["type"], "friends.snapshot");
  auto linked = linked_in_snapshot(launcher);
  EXPECT_EQ(linked.launcher, 1);
  EXPECT_EQ(linked.games, std::vector<nlohmann::json>{1});

  // The secret in the query serves a game link as well as the header does.
  GamePeer second(loop, address.port, "/ws?secret=" + address.secret, std::nullopt);
  EXPECT_EQ(launcher.next_event("game"), nlohmann::json({{"linked", 2}}));
  EXPECT_EQ(second.read(), hello_text);
  EXPECT_EQ(nlohmann::json::parse(second.read())["type"], "friends.snapshot");
  linked = linked_in_snapshot(launcher);
  EXPECT_EQ(linked.launcher, 2);
  EXPECT_EQ(linked.games, std::vector<nlohmann::json>{2});

  // A friends list from the gateway reaches every linked game.
  gateway.push_text(R"({"type":"hello","seq":1,"friends":[{"id":"f1","gamename":"Zed","gametag":"0001",)"
                    R"("avatar_url":"","game_id":"Zed#0001","since":"","online":true,"title":""}]})");
  read_until_friend(first, "f1");
  read_until_friend(second, "f1");

  const std::string bearer = "Authorization: Bearer " + address.secret + "\r\n";
  {
    vexo::testkit::RawConnection http(address.port);
    auto reply = http.exchange(
        vexo::testkit::request_bytes("PUT", "/presence", bearer + "Content-Type: application/json\r\n",
                                     R"({"title":"t1","activity":{"state":"In a match","mode":"Duel"}})"));
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), R"({"status":"ok"})");
  }
  const std::string presence =
      R"({"activity":{"mode":"Duel","state":"In a match"},"title":"t1","type":"presence"})";
  testkit::wait_until([&] {
    for (const auto& frame : gateway.received())
      if (frame.data == presence) return true;
    return false;
  });

  struct SessionCase {
    std::string title;
    unsigned status;
    nlohmann::json body;
  };
  const SessionCase sessions[] = {
      {"t1",
       200,
       {{"session_token", "gs-9"},
        {"player", {{"id", "p1"}, {"gamename", "Nova"}, {"gametag", "0042"}, {"game_id", ""}}}}},
      {"t9", 502, {{"error", "no_game_session"}, {"message", "t9 is not out yet"}}},
  };
  for (const auto& c : sessions) {
    vexo::testkit::RawConnection http(address.port);
    auto reply = http.exchange(vexo::testkit::request_bytes("GET", "/session?title=" + c.title, bearer));
    EXPECT_EQ(reply.result_int(), c.status) << c.title;
    EXPECT_EQ(nlohmann::json::parse(reply.body()), c.body) << c.title;
  }
  std::vector<std::string> asked;
  for (const auto& r : service.requests()) {
    if (r.method != "POST" || !r.path.ends_with("/session")) continue;
    asked.push_back(r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer st-1") << "the launcher asks with its own session";
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/v1/titles/t1/session", "/v1/titles/t9/session"}));

  second.close();
  EXPECT_EQ(launcher.next_event("game"), nlohmann::json({{"linked", 1}}));
  linked = linked_in_snapshot(launcher);
  EXPECT_EQ(linked.launcher, 1);
  EXPECT_EQ(linked.games, std::vector<nlohmann::json>{1});

  // The game ends while the other one stays linked: the page keeps counting it.
  ASSERT_TRUE(launcher.call("stop_game", {{"id", "t1"}}).ok);
  EXPECT_EQ(launcher.next_event("game"),
            nlohmann::json({{"title", "t1"}, {"running", false}, {"pid", nullptr}, {"linked", 1}}));
  EXPECT_EQ(linked_in_snapshot(launcher).launcher, 1);

  first.close();
  EXPECT_EQ(launcher.next_event("game"), nlohmann::json({{"linked", 0}}));
  linked = linked_in_snapshot(launcher);
  EXPECT_EQ(linked.launcher, 0);
  EXPECT_TRUE(linked.games.empty());
}

}  // namespace
}  // namespace vexo::library
