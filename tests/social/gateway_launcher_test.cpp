// The gateway through the real launcher: a stored session is restored against the fake service,
// the gateway connects, and a friend's whisper reaches the page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"

namespace vexo::social {
namespace {

using testkit::Launcher;
using vexo::testkit::Reply;

TEST(GatewayThroughTheLauncher, AWhisperArrivesAsFriendsWithTheUnreadCountThenChat) {
  vexo::testkit::FakeService service;
  auto& gateway = service.websocket("/v1/gateway");
  testkit::LauncherHome home;
  // The session is stored before the launcher starts, so it signs in as p1 without any login step.
  // The whisper below is addressed to the same id.
  testkit::store_session(home, service, {{"id", "p1"}, {"gamename", "Nova"}, {"gametag", "0042"}});

  auto launcher = Launcher::start(home, {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url())});
  // The first frame is the launcher's presence. Waiting for it shows that the link stands, so the
  // pushes below have a receiver.
  gateway.wait_for_received(1);
  auto handshakes = gateway.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].header("Authorization"), "Bearer st-1");
  // Compared as raw text, so the alphabetical order of the keys counts too.
  EXPECT_EQ(gateway.received()[0].data, R"({"activity":{},"title":"","type":"presence"})");

  gateway.push_text(R"({"type":"hello","seq":1,"friends":[{"id":"f1","gamename":"Zed","gametag":"0001",)"
                    R"("avatar_url":"","game_id":"Zed#0001","since":"","online":true,"title":""}]})");
  nlohmann::json friends;
  // Skips "friends" events published before the hello took effect, such as the empty state of a
  // newly signed-in player.
  do {
    friends = launcher.next_event("friends");
  } while (!friends["connected"].get<bool>());
  EXPECT_EQ(friends["friends"][0]["id"], "f1");

  gateway.push_text(R"({"type":"chat.message","seq":2,"message":{"id":"m1","from_id":"f1","to_id":"p1",)"
                    R"("body":"gg","sent_at":"2026-12-16T12:00:00Z"}})");
  // One whisper gives two "friends" events, read in order: the first is checked for the unread
  // count, the second for the conversation.
  friends = launcher.next_event("friends");
  EXPECT_EQ(friends["unread"], (nlohmann::json{{"f1", 1}}));
  friends = launcher.next_event("friends");
  EXPECT_EQ(friends["conversations"][0]["id"], "m1");
  nlohmann::json chat = launcher.next_event("chat");
  // Compared as parsed JSON, so the key order doesn't matter here.
  EXPECT_EQ(chat, (nlohmann::json{{"id", "m1"},
                                  {"from_id", "f1"},
                                  {"to_id", "p1"},
                                  {"body", "gg"},
                                  {"sent_at", "2026-12-16T12:00:00Z"}}));
  // The snapshot must agree with the events, so a page that loads later sees the same unread
  // count.
  EXPECT_EQ(launcher.call("snapshot").value["friends"]["unread"], (nlohmann::json{{"f1", 1}}));
}

}  // namespace
}  // namespace vexo::social
