#include "social/gateway_connection.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "social/presence.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "tests/social/gateway_rig.hpp"

namespace vexo::social {
namespace {

using test_support::empty_presence;
using test_support::GatewayRig;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string failure_text(const std::shared_ptr<testkit::Pending<void>>& run) {
  try {
    run->get();
  } catch (const std::exception& e) {
    return Error::from(e).text();
  }
  return "success";
}

TEST(GatewayUrl, FollowsTheServiceBase) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://service.example", "wss://service.example/v1/gateway"},
      {"http://127.0.0.1:8080//", "ws://127.0.0.1:8080/v1/gateway"},
      {"https://service.example/api/", "wss://service.example/api/v1/gateway"},
      {"HTTPS://service.example", "HTTPS://service.example/v1/gateway"},
      {"ws://gateway.example/", "ws://gateway.example/v1/gateway"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(gateway_url(base), url) << base;
}

TEST(GatewayConnection, HandshakeCarriesExactlyItsSixHeadersAndThePresenceGoesFirst) {
  GatewayRig rig;
  rig.sign_in("me", "tok-1");
  log::Capture log;
  auto run = rig.loop.start_pending(run_gateway(*rig.social));
  rig.loop.pump_until([&] { return !rig.received().empty(); });

  auto handshakes = rig.gateway.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/v1/gateway");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : handshakes[0].headers) headers.emplace_back(lower(name), value);
  ASSERT_EQ(headers.size(), 6u);
  std::set<std::string> names;
  for (const auto& [name, value] : headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"host", "connection", "upgrade", "sec-websocket-version",
                                          "sec-websocket-key", "authorization"}));
  EXPECT_EQ(handshakes[0].header("Host"), "127.0.0.1:" + std::to_string(rig.service.port()));
  EXPECT_EQ(lower(handshakes[0].header("Connection").value_or("")), "upgrade");
  EXPECT_EQ(lower(handshakes[0].header("Upgrade").value_or("")), "websocket");
  EXPECT_EQ(handshakes[0].header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(handshakes[0].header("Sec-WebSocket-Key").value_or("").size(), 24u);
  EXPECT_EQ(handshakes[0].header("Authorization"), "Bearer tok-1");

  EXPECT_EQ(rig.received(), std::vector<std::string>{empty_presence});
  auto connected = log.find("gateway connected", log::target::social);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].level, log::Level::Info);
  EXPECT_EQ(connected[0].field("url"), rig.ws_url());

  // A close from the service ends the connection cleanly.
  rig.gateway.close(1000, "bye");
  rig.loop.pump_until([&] { return run->finished; });
  EXPECT_EQ(failure_text(run), "success");
}

TEST(GatewayConnection, EachConnectionSendsThePresenceAsItStandsFirst) {
  GatewayRig rig;
  rig.sign_in("me");
  rig.loop.run(set_playing_title(*rig.social, "t1"));
  Activity ranked;
  ranked.mode = "Ranked";
  ASSERT_TRUE(rig.loop.run(set_activity(*rig.social, "t1", ranked)));
  auto run = rig.loop.start_pending(run_gateway(*rig.social));
  rig.loop.pump_until([&] { return !rig.received().empty(); });
  EXPECT_EQ(rig.received(),
            std::vector<std::string>{R"({"activity":{"mode":"Ranked"},"title":"t1","type":"presence"})"});
  rig.gateway.close(1000);
  rig.loop.pump_until([&] { return run->finished; });
}

TEST(GatewayConnection, FailuresToConnect) {
  {
    GatewayRig rig;
    auto run = rig.loop.start_pending(run_gateway(*rig.social));
    rig.loop.pump_until([&] { return run->finished; });
    EXPECT_EQ(failure_text(run), "not signed in");
    EXPECT_TRUE(rig.gateway.handshakes().empty());
  }
  {
    GatewayRig rig({.refuse_status = 401, .refuse_body = "no", .response_headers = {}, .greeting = {}});
    rig.sign_in("me");
    auto run = rig.loop.start_pending(run_gateway(*rig.social));
    rig.loop.pump_until([&] { return run->finished; });
    EXPECT_EQ(failure_text(run),
              "connect to " + rig.ws_url() + ": the server answered the handshake with HTTP 401");
  }
  {
    GatewayRig rig;
    rig.sign_in("me", "tok\nen");
    auto run = rig.loop.start_pending(run_gateway(*rig.social));
    rig.loop.pump_until([&] { return run->finished; });
    EXPECT_EQ(failure_text(run), "the session token cannot go into a header");
    EXPECT_TRUE(rig.gateway.handshakes().empty());
  }
}

// A gateway that takes the connection and never answers the handshake: the connect is bounded.
TEST(GatewayConnection, ASilentHandshakeIsBounded) {
  GatewayRig rig;
  rig.sign_in("me");
  vexo::testkit::Reply held = vexo::testkit::Reply::text(101, "");
  held.hold = std::make_shared<std::atomic<bool>>(false);
  rig.service.on("GET", "/held/v1/gateway", held);
  auto social = std::make_shared<Social>(*rig.handle, nullptr, rig.config, rig.account,
                                         rig.service.base_url() + "/held");
  GatewayLimits limits;
  limits.connect = std::chrono::milliseconds(200);
  auto run = rig.loop.start_pending(run_gateway(*social, limits));
  rig.loop.pump_until([&] { return run->finished; });
  EXPECT_EQ(failure_text(run), "connect to ws://127.0.0.1:" + std::to_string(rig.service.port()) +
                                   "/held/v1/gateway: the connection was not made within 200 ms");
  held.hold->store(true);
}

// Frames are handled one at a time; each of these publishes "friends", which tells the test
// that it was handled.
class GatewaySequence : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.sign_in("me");
    run_ = rig_.loop.start_pending(run_gateway(*rig_.social));
    rig_.loop.pump_until([&] { return !rig_.received().empty(); });
  }
  void TearDown() override {
    rig_.gateway.close(1000);
    rig_.loop.pump_until([&] { return run_->finished; });
  }

  void handle(const std::string& frame) {
    const std::size_t before = rig_.friends_events().size();
    rig_.gateway.push_text(frame);
    rig_.loop.pump_until([&] { return rig_.friends_events().size() > before; });
  }
  std::optional<std::uint64_t> expected() { return *rig_.social->gateway_seq.try_read().value(); }

  GatewayRig rig_;
  std::shared_ptr<testkit::Pending<void>> run_;
};

TEST_F(GatewaySequence, GapsAskForTheListAgainAndEveryFrameIsApplied) {
  log::Capture log;
  log::WrittenLines written(*log::Filter::parse("vexo_launcher_lib::social=warn"));
  struct Case {
    std::string frame;
    std::optional<std::uint64_t> expected_after;
    bool gap;
  };
  const Case cases[] = {
      {R"({"type":"friend.removed","player_id":"x","seq":5})", 6, false},
      {R"({"type":"friend.removed","player_id":"x","seq":6})", 7, false},
      {R"({"type":"friend.removed","player_id":"x","seq":7})", 8, false},
      {R"({"type":"friend.removed","player_id":"x","seq":9})", 10, true},
      {R"({"type":"hello","seq":3})", 4, false},
      {R"({"type":"friend.request","seq":3})", 4, false},
      {R"({"type":"friend.presence","seq":2})", 3, false},
      {R"({"seq":3,"type":"friend.removed","player_id":"x"})", 4, false},
      {R"({"type":"friend.removed","player_id":"x"})", 4, false},
      {R"({"type":"friend.removed","player_id":"x","seq":null})", 4, false},
      {R"(["friend.removed",4])", 5, false},
      {R"({"type":"friend.removed","seq":18446744073709551615})", std::nullopt, true},
      // After the last number nothing is expected, so nothing is a gap.
      {R"({"type":"friend.removed","seq":100})", 101, false},
  };
  std::size_t gaps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    handle(c.frame);
    EXPECT_EQ(expected(), c.expected_after);
    if (c.gap) ++gaps;
    EXPECT_EQ(log.find("missed gateway events; asking for the list again").size(), gaps);
  }
  auto warned = log.find("missed gateway events; asking for the list again", log::target::social);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].field("seq"), "9");
  EXPECT_EQ(warned[1].field("seq"), "18446744073709551615");
  // A number in a line stands bare, as attempt and status do.
  EXPECT_EQ(written.without_time(),
            (std::vector<std::string>{
                " WARN vexo_launcher_lib::social: missed gateway events; asking for the list again seq=9",
                " WARN vexo_launcher_lib::social: missed gateway events; asking for the list again "
                "seq=18446744073709551615"}));
  rig_.loop.pump_until([&] { return rig_.received().size() >= 3; });
  EXPECT_EQ(rig_.received(),
            (std::vector<std::string>{empty_presence, R"({"type":"resync"})", R"({"type":"resync"})"}));
}

TEST_F(GatewaySequence, FramesThatAreNoEnvelopeAreIgnored) {
  handle(R"({"type":"friend.removed","player_id":"x","seq":41})");
  const std::size_t published = rig_.friends_events().size();
  for (std::string frame :
       {R"({"type":"friend.removed","player_id":"x","seq":"50"})", R"({"type":"friend.removed","seq":-1})",
        R"({"type":"friend.removed","seq":1.5})", R"({"type":"friend.removed","seq":1e3})",
        R"({"type":null,"seq":60})", R"({"type":"hello","type":"hello"})", R"({"type":"hello"} x)",
        "not json", "7", R"("hello")", "true", "false", "null", R"(["hello",1,2])"}) {
    rig_.gateway.push_text(frame);
  }
  rig_.gateway.push({false, R"({"type":"hello"})"});
  // Frames are handled in order: once this one is, the ones before it were.
  handle(R"({"type":"friend.removed","player_id":"x"})");
  EXPECT_EQ(rig_.friends_events().size(), published + 1);
  EXPECT_EQ(expected(), 42u);
  EXPECT_FALSE(rig_.state().connected);
}

TEST(GatewayConnection, ALogoutClosesTheConnectionFromOurSide) {
  GatewayRig rig;
  rig.sign_in("me");
  auto run = rig.loop.start_pending(run_gateway(*rig.social));
  rig.loop.pump_until([&] { return !rig.received().empty(); });
  rig.sign_out();
  rig.loop.run(reset_social(*rig.social));
  rig.loop.pump_until([&] { return run->finished; });
  EXPECT_EQ(failure_text(run), "success");
  // Nothing more can be queued on the ended connection.
  rig.loop.run(publish_presence(*rig.social));
  EXPECT_EQ(rig.received(), std::vector<std::string>{empty_presence});
}

TEST(GatewayConnection, AStopEndsTheConnectionFromOurSide) {
  GatewayRig rig;
  rig.sign_in("me");
  async::CancelFlag stop;
  auto run = rig.loop.start_pending(run_gateway(*rig.social, {}, stop));
  rig.loop.pump_until([&] { return !rig.received().empty(); });
  stop.cancel();
  rig.loop.pump_until([&] { return run->finished; });
  EXPECT_EQ(failure_text(run), "success");
}

}  // namespace
}  // namespace vexo::social
