#include "social/gateway_supervisor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "account/sign_in.hpp"
#include "social/presence.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/log.hpp"
#include "tests/social/gateway_rig.hpp"

namespace vexo::social {
namespace {

using std::chrono::seconds;
using test_support::GatewayRig;

const std::string offline_empty =
    R"({"connected":false,"friends":[],"incoming":[],"outgoing":[],"unread":{},"conversations":[]})";

class GatewaySupervisor : public ::testing::Test {
 protected:
  explicit GatewaySupervisor(vexo::testkit::WebSocketScript script = {}) : rig_(std::move(script)) {}

  void start() {
    run_ = rig_.loop.start_pending(gateway_supervisor(rig_.social, rig_.loop.clock(), {}, stop_));
  }
  void TearDown() override {
    stop_.cancel();
    rig_.loop.pump_until([&] { return run_->finished; });
  }
  std::size_t handshakes() const { return rig_.gateway.handshakes().size(); }
  void wait_for_handshakes(std::size_t n) {
    rig_.loop.pump_until([&] { return handshakes() >= n; });
  }
  void wait_for_events(std::size_t n) {
    rig_.loop.pump_until([&] { return rig_.friends_events().size() >= n; });
  }

  GatewayRig rig_;
  async::CancelFlag stop_;
  std::shared_ptr<testkit::Pending<void>> run_;
};

class RefusingGateway : public GatewaySupervisor {
 protected:
  RefusingGateway()
      : GatewaySupervisor({.refuse_status = 503, .refuse_body = "", .response_headers = {}, .greeting = {}}) {
  }
};

TEST_F(RefusingGateway, BacksOffFourToSixtySecondsAndShowsFriendsOffline) {
  log::Capture log;
  rig_.sign_in("me");
  start();
  wait_for_handshakes(1);
  // The new player's empty state, then the offline pass after the refusal.
  wait_for_events(2);
  EXPECT_EQ(rig_.friends_events(), (std::vector<std::string>{offline_empty, offline_empty}));
  std::size_t attempts = 1;
  for (int wait : {4, 8, 16, 32, 60, 60}) {
    SCOPED_TRACE(wait);
    rig_.loop.advance(seconds(wait - 1));
    rig_.loop.run_ready();
    EXPECT_EQ(handshakes(), attempts);
    rig_.loop.advance(seconds(1));
    wait_for_handshakes(++attempts);
    wait_for_events(attempts + 1);
    EXPECT_EQ(rig_.friends_events().back(), offline_empty);
  }
  auto ended = log.find("gateway connection ended", log::target::social);
  ASSERT_EQ(ended.size(), attempts);
  EXPECT_EQ(ended[0].level, log::Level::Debug);
  EXPECT_EQ(ended[0].field("err"),
            "connect to " + rig_.ws_url() + ": the server answered the handshake with HTTP 503");
}

TEST_F(GatewaySupervisor, WaitsInTwoSecondStepsUntilSomebodySignsIn) {
  start();
  for (int i = 0; i < 3; ++i) {
    rig_.loop.advance(seconds(2));
    rig_.loop.run_ready();
  }
  EXPECT_EQ(handshakes(), 0u);
  EXPECT_TRUE(rig_.friends_events().empty());

  rig_.sign_in("me");
  rig_.loop.advance(seconds(1));
  rig_.loop.run_ready();
  EXPECT_EQ(handshakes(), 0u);
  rig_.loop.advance(seconds(1));
  wait_for_handshakes(1);
  rig_.loop.pump_until([&] { return !rig_.received().empty(); });
  EXPECT_EQ(rig_.friends_events(), std::vector<std::string>{offline_empty});
  EXPECT_EQ(*rig_.social->last_player_id.try_read().value(), "me");

  // A clean close: reconnection after 2 s.
  rig_.gateway.close(1000);
  wait_for_events(2);
  rig_.loop.advance(seconds(1));
  rig_.loop.run_ready();
  EXPECT_EQ(handshakes(), 1u);
  rig_.loop.advance(seconds(1));
  wait_for_handshakes(2);
}

TEST_F(GatewaySupervisor, ALogoutEndsTheConnectionAndNoMoreAttemptsFollow) {
  rig_.sign_in("me");
  start();
  // The link stands once it has carried the presence; a push before that would go nowhere.
  rig_.loop.pump_until([&] { return !rig_.received().empty(); });
  rig_.gateway.push_text(R"({"type":"hello","friends":[["b","Bea"]]})");
  rig_.loop.pump_until([&] { return rig_.state().connected; });

  rig_.sign_out();
  // The reset publishes, and so does the offline pass that follows the connection's end (which
  // may come while the reset runs).
  const std::size_t after_reset = rig_.friends_events().size() + 1;
  rig_.loop.run(reset_social(*rig_.social));
  wait_for_events(after_reset + 1);
  EXPECT_EQ(rig_.friends_events().back(), offline_empty);
  for (int i = 0; i < 5; ++i) {
    rig_.loop.advance(seconds(2));
    rig_.loop.run_ready();
  }
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_EQ(rig_.friends_events().size(), after_reset + 1);
}

// The connection belongs to the player it was opened for: once somebody else is signed in it
// ends at once, with no time passing (nothing polls for the change), and the next player's state
// starts empty.
TEST_F(GatewaySupervisor, AnotherPlayerEndsTheLiveConnection) {
  rig_.sign_in("me", "tok-me");
  start();
  // The link stands once it has carried the presence; a push before that would go nowhere.
  rig_.loop.pump_until([&] { return !rig_.received().empty(); });
  rig_.gateway.push_text(R"({"type":"hello","friends":[["b","Bea",""]]})");
  rig_.loop.pump_until([&] { return rig_.state().connected; });

  rig_.sign_in("other", "tok-other");
  const std::size_t before = rig_.friends_events().size();
  // The offline pass, then after a clean end and 2 s the new player's empty state.
  wait_for_events(before + 1);
  EXPECT_FALSE(rig_.state().connected);
  EXPECT_EQ(handshakes(), 1u);
  rig_.loop.advance(seconds(2));
  wait_for_handshakes(2);
  EXPECT_EQ(rig_.gateway.handshakes()[1].header("Authorization"), "Bearer tok-other");
  EXPECT_EQ(rig_.state(), FriendsState{});
  EXPECT_EQ(rig_.friends_events()[before + 1], offline_empty);
  EXPECT_EQ(*rig_.social->last_player_id.try_read().value(), "other");
}

// Starting or cancelling a sign-in while signed in changes no player: the connection stays up and
// its frames still count.
TEST_F(GatewaySupervisor, CancellingASignInWhileSignedInKeepsTheConnection) {
  rig_.sign_in("me");
  start();
  rig_.loop.pump_until([&] { return !rig_.received().empty(); });
  rig_.gateway.push_text(R"({"type":"hello","friends":[["b","Bea",""]]})");
  rig_.loop.pump_until([&] { return rig_.state().connected; });

  rig_.loop.run(account::cancel_login(*rig_.account));
  for (int i = 0; i < 5; ++i) {
    rig_.loop.advance(seconds(2));
    rig_.loop.run_ready();
  }
  rig_.gateway.push_text(R"({"type":"friend.presence","player_id":"b","online":true,"title":"t2"})");
  rig_.loop.pump_until([&] { return rig_.state().friends.at(0).online; });
  EXPECT_TRUE(rig_.state().connected);
  EXPECT_EQ(rig_.state().friends.at(0).title, "t2");
  EXPECT_EQ(handshakes(), 1u);
}

TEST(GatewaySupervisorSteps, MarkOfflineKeepsListsAndActivities) {
  GatewayRig rig;
  FriendsState state;
  state.connected = true;
  Friend bea;
  bea.id = "b";
  bea.online = true;
  bea.title = "t1";
  bea.activity = Activity{};
  bea.activity->mode = "Duo";
  state.friends = {bea};
  state.unread["b"] = 2;
  *rig.social->friends_state.try_write().value() = state;
  *rig.social->gateway_outbox.try_write().value() = GatewayOutbox(std::make_shared<GatewayQueue>());
  rig.loop.run(mark_offline(*rig.social));
  EXPECT_FALSE(*rig.social->gateway_outbox.try_read().value());
  FriendsState after = rig.state();
  EXPECT_FALSE(after.connected);
  ASSERT_EQ(after.friends.size(), 1u);
  EXPECT_FALSE(after.friends[0].online);
  EXPECT_EQ(after.friends[0].title, "");
  EXPECT_EQ(after.friends[0].activity, bea.activity);
  EXPECT_EQ(after.unread, state.unread);
  EXPECT_EQ(rig.friends_events().size(), 1u);
}

// The supervisor on the multi-threaded runtime with the real clock: frames arrive and presence
// changes while it runs, and the stop comes at a random moment, in the middle of a connect, a read
// or a write. It always ends, with the connection closed and nothing of it left running. The seed
// is printed; VEXO_STRESS_SEED repeats one.
TEST(GatewayStress, StopsAtRandomPointsOnManyThreads) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VEXO_STRESS_SEED")) seed = std::strtoull(fixed, nullptr, 10);
  std::cout << "stress seed " << seed << " (set VEXO_STRESS_SEED to repeat it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  async::SystemClock clock;
  for (int round = 0; round < 10; ++round) {
    GatewayRig rig;
    rig.sign_in("me");
    async::CancelFlag stop;
    std::promise<void> ended;
    auto done = ended.get_future();
    boost::asio::co_spawn(runtime.executor(), gateway_supervisor(rig.social, clock, {}, stop),
                          [&ended](std::exception_ptr) { ended.set_value(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 40'000);
    for (std::uint64_t seq = 1; std::chrono::steady_clock::now() < until; ++seq) {
      rig.gateway.push_text(fmt::format(R"({{"type":"hello","seq":{},"friends":[["b","Bea"]]}})", seq));
      // Appended, not `"t" + string`: GCC 12 at -O3 takes that for an overflowing copy.
      std::string title = "t";
      title += std::to_string(random() % 3);
      async::block_on(runtime.executor(), set_playing_title(*rig.social, title));
    }
    stop.cancel();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "round " << round;
    // Nothing of the connection holds the social state any more.
    EXPECT_FALSE(async::block_on(runtime.executor(), rig.social->gateway_outbox.read())->has_value());
  }
}

}  // namespace
}  // namespace vexo::social
