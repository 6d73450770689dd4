#include "social/social.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::social {
namespace {

const std::string empty_friends_json =
    R"({"connected":false,"friends":[],"incoming":[],"outgoing":[],"unread":{},"conversations":[]})";

// Holds the first "friends" event on its way to the page until the test opens the gate.
class HeldPageHandle : public testkit::RecordingSink {
 public:
  testkit::Gate gate;
  std::atomic<bool> holding{false};

 protected:
  void send_to_page(std::string_view event, const std::string& payload_json) override {
    if (event == "friends" && !held_once_.exchange(true)) {
      holding = true;
      gate.wait();
    }
    RecordingSink::send_to_page(event, payload_json);
  }

 private:
  std::atomic<bool> held_once_{false};
};

class SocialTest : public ::testing::Test {
 protected:
  void sign_in(const std::string& player_id) {
    auto state = account_->state.try_write().value();
    state->session_token = "token-" + player_id;
    state->player = account::Player{};
    state->player->id = player_id;
  }
  // As the account signs out: the sign-in number moves on with the reset.
  void sign_out() {
    auto state = account_->state.try_write().value();
    account_->sign_in_attempt.fetch_add(1);
    account_->player_changes.bump();
    *state = account::AccountState{};
  }

  // A player in a game, linked to the gateway, with a chat open.
  void fill() {
    FriendsState state;
    state.connected = true;
    state.friends.push_back(Friend{"f1", "Zed", "0001", "", "Zed#0001", "", true, "t1", std::nullopt});
    state.unread["f1"] = 3;
    *social_->friends_state.try_write().value() = state;
    *social_->playing_title.try_write().value() = "t1";
    own_activity_.mode = "Ranked";
    *social_->own_activity.try_write().value() = own_activity_;
    queue_ = std::make_shared<GatewayQueue>();
    *social_->gateway_outbox.try_write().value() = GatewayOutbox(queue_);
    *social_->gateway_seq.try_write().value() = 41;
    *social_->open_chat.try_write().value() = OpenChat{"f1", 7};
    *social_->last_player_id.try_write().value() = "me";
  }

  std::shared_ptr<testkit::RecordingSink> handle_ = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop_;
  std::shared_ptr<async::RwLock<config::Config>> config_ = std::make_shared<async::RwLock<config::Config>>();
  std::shared_ptr<account::Account> account_ =
      std::make_shared<account::Account>(*handle_, nullptr, "secrets");
  std::shared_ptr<Social> social_ = std::make_shared<Social>(*handle_, nullptr, config_, account_);
  std::shared_ptr<GatewayQueue> queue_ = std::make_shared<GatewayQueue>();
  Activity own_activity_;
};

TEST_F(SocialTest, StartsEmptyAndPublishesTheEmptyState) {
  EXPECT_EQ(social_->config, config_);
  EXPECT_EQ(social_->account, account_);
  EXPECT_EQ(loop_.run(social_snapshot(*social_)), FriendsState{});
  EXPECT_FALSE(*social_->playing_title.try_read().value());
  EXPECT_EQ(*social_->own_activity.try_read().value(), Activity{});
  EXPECT_FALSE(*social_->gateway_outbox.try_read().value());
  EXPECT_FALSE(*social_->gateway_seq.try_read().value());
  EXPECT_FALSE(social_->open_chat.try_read().value()->id);
  EXPECT_EQ(loop_.run(open_chat_id(*social_)), std::nullopt);
  EXPECT_FALSE(*social_->last_player_id.try_read().value());

  loop_.run(publish_social(*social_));
  EXPECT_EQ(handle_->payloads("friends"), std::vector<std::string>{empty_friends_json});
}

TEST_F(SocialTest, PublishCarriesTheCurrentStateAndDropsDeliveryFailures) {
  fill();
  handle_->listen("friends", [](const std::string&) { throw std::runtime_error("listener failed"); });
  loop_.run(publish_social(*social_));
  EXPECT_EQ(
      handle_->payloads("friends"),
      std::vector<std::string>{
          R"({"connected":true,"friends":[{"id":"f1","gamename":"Zed","gametag":"0001","avatar_url":"",)"
          R"("game_id":"Zed#0001","since":"","online":true,"title":"t1"}],"incoming":[],"outgoing":[],)"
          R"("unread":{"f1":3},"conversations":[]})"});
}

TEST_F(SocialTest, ResetEmptiesOneFieldAtATimeInOrderThenPublishes) {
  // Holding a field's lock stops the reset at that field; every field before it must be reset
  // already, every field from it on untouched, and nothing published yet. A lock the reset
  // waits for cannot be read meanwhile, which counts as not reset.
  enum Step { Outbox, LastPlayer, Friends, Playing, Done };
  auto is_none = [](auto& lock) {
    auto guard = lock.try_read();
    return guard && !**guard;
  };
  auto reset_fields = [&] {
    auto friends = social_->friends_state.try_read();
    return std::vector<bool>{queue_->closed(), is_none(social_->last_player_id),
                             friends && !(*friends)->connected, is_none(social_->playing_title)};
  };
  auto reset_before = [](Step step) {
    std::vector<bool> flags(Done, false);
    for (int i = 0; i < step; ++i) flags[i] = true;
    return flags;
  };
  for (Step held : {Outbox, LastPlayer, Friends, Playing}) {
    fill();
    std::optional<async::RwLock<FriendsState>::ReadGuard> friends_guard;
    std::optional<async::RwLock<std::optional<std::string>>::ReadGuard> text_guard;
    std::optional<async::RwLock<std::optional<GatewayOutbox>>::ReadGuard> outbox_guard;
    if (held == Outbox) outbox_guard = social_->gateway_outbox.try_read();
    if (held == LastPlayer) text_guard = social_->last_player_id.try_read();
    if (held == Friends) friends_guard = social_->friends_state.try_read();
    if (held == Playing) text_guard = social_->playing_title.try_read();
    auto published = handle_->payloads("friends").size();

    loop_.start(reset_social(*social_));
    EXPECT_EQ(reset_fields(), reset_before(held)) << "held " << held;
    EXPECT_EQ(handle_->payloads("friends").size(), published) << "held " << held;

    outbox_guard.reset();
    text_guard.reset();
    friends_guard.reset();
    loop_.run_ready();
    EXPECT_EQ(reset_fields(), reset_before(Done)) << "held " << held;
    ASSERT_EQ(handle_->payloads("friends").size(), published + 1) << "held " << held;
    EXPECT_EQ(handle_->payloads("friends").back(), empty_friends_json);
  }

  EXPECT_EQ(loop_.run(social_snapshot(*social_)), FriendsState{});
  EXPECT_FALSE(*social_->gateway_outbox.try_read().value());
  EXPECT_EQ(*social_->own_activity.try_read().value(), own_activity_);
  EXPECT_EQ(*social_->gateway_seq.try_read().value(), 41u);
  EXPECT_EQ(social_->open_chat.try_read().value()->id, "f1");
}

TEST_F(SocialTest, ResetOnAnEmptyStateStillPublishes) {
  loop_.run(reset_social(*social_));
  EXPECT_EQ(handle_->payloads("friends"), std::vector<std::string>{empty_friends_json});
}

TEST_F(SocialTest, SnapshotIsACopy) {
  fill();
  FriendsState copy = loop_.run(social_snapshot(*social_));
  social_->friends_state.try_write().value()->friends.clear();
  ASSERT_EQ(copy.friends.size(), 1u);
  EXPECT_EQ(copy.friends[0].id, "f1");
  EXPECT_EQ(copy.unread.at("f1"), 3u);
}

TEST_F(SocialTest, ChangesForASessionThatEndedAreDropped) {
  EXPECT_EQ(loop_.run(social_session(*social_)), std::nullopt);
  sign_in("p1");
  auto session = loop_.run(social_session(*social_));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->account.session_token, "token-p1");
  EXPECT_EQ(session->account.player.id, "p1");

  auto add = [](const std::string& id) {
    return [id](FriendsState& state) {
      Friend added;
      added.id = id;
      state.friends.push_back(added);
    };
  };
  EXPECT_TRUE(loop_.run(change_friends_for(*social_, *session, add("f1"))));

  // The player signs out and signs in again: what was asked for before belongs to the old session.
  sign_out();
  EXPECT_FALSE(loop_.run(change_friends_for(*social_, *session, add("late"))));
  sign_in("p1");
  EXPECT_FALSE(loop_.run(change_friends_for(*social_, *session, add("late"))));
  auto fresh = loop_.run(social_session(*social_));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(loop_.run(change_friends_for(*social_, *fresh, add("f2"))));

  std::vector<std::string> ids;
  for (const auto& f : loop_.run(social_snapshot(*social_)).friends) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f2"}));
}

TEST(SocialCounts, UnreadSaturates) {
  FriendsState state;
  count_unread(state, "f1");
  EXPECT_EQ(state.unread.at("f1"), 1u);
  state.unread["f1"] = std::numeric_limits<std::uint32_t>::max() - 1;
  count_unread(state, "f1");
  count_unread(state, "f1");
  EXPECT_EQ(state.unread.at("f1"), std::numeric_limits<std::uint32_t>::max());
}

// One publication copies the state and is slow to deliver it; meanwhile the state changes and a
// second publication starts. The page must end up with the newer state, so the second has to wait
// for the first to be delivered before it copies.
TEST(SocialPublishing, TheLastEventShowsTheSettledState) {
  auto handle = std::make_shared<HeldPageHandle>();
  testkit::TestLoop loop;
  auto account = std::make_shared<account::Account>(*handle, nullptr, "secrets");
  auto social = std::make_shared<Social>(*handle, nullptr, std::make_shared<async::RwLock<config::Config>>(),
                                         account, "http://127.0.0.1:1");

  boost::asio::io_context other;
  auto first = testkit::spawn_pending(other.get_executor(), publish_social(*social));
  std::thread slow([&] { other.run(); });
  while (!handle->holding) std::this_thread::yield();

  social->friends_state.try_write().value()->connected = true;
  auto second = loop.start_pending(publish_social(*social));

  handle->gate.open();
  slow.join();
  loop.pump_until([&] { return second->finished; });
  ASSERT_TRUE(first->finished);
  auto payloads = handle->payloads("friends");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads.back(), R"({"connected":true,"friends":[],"incoming":[],"outgoing":[],"unread":{},)"
                             R"("conversations":[]})");
}

TEST(GatewayOutboxTest, DroppingTheSenderClosesTheQueue) {
  auto queue = std::make_shared<GatewayQueue>();
  {
    GatewayOutbox outbox(queue);
    EXPECT_TRUE(outbox.queue("presence"));
    GatewayOutbox moved(std::move(outbox));
    EXPECT_FALSE(outbox.queue("lost"));
    EXPECT_FALSE(queue->closed());
  }
  EXPECT_TRUE(queue->closed());
  EXPECT_EQ(queue->try_next(), "presence");
  EXPECT_EQ(queue->try_next(), std::nullopt);
}

}  // namespace
}  // namespace vexo::social
