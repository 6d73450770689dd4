/*
 * Drives the player's title, activity and sharing switch through the presence functions and reads
 * the texts that reach a connection's queue. The functions work on one Social object, whose fields
 * the tests also read and write directly. connect() puts queue_ into its outbox, loop_ runs the
 * asynchronous calls, and sent() drains what they queued.
 */
#include "social/presence.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "social/gateway_queue.hpp"
#include "social/social.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::social {
namespace {

// Expected both for a player with no title and no activity and for one whose sharing is off, so
// the text alone does not tell the two apart.
const std::string empty_presence_text = R"({"activity":{},"title":"","type":"presence"})";

class PresenceTest : public ::testing::Test {
 protected:
  // The party's max keeps its default, which is why the expected texts show "max":0 beside
  // "size":2.
  PresenceTest() {
    ranked_.mode = "Ranked";
    ranked_.party = Party{};
    ranked_.party->size = 2;
  }
  // A live connection's queue, whose writer sends nothing until the test takes the texts.
  void connect() { *social_->gateway_outbox.try_write().value() = GatewayOutbox(queue_); }
  // Empties the queue as it reads, so a second call returns just what was queued since the first.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    while (auto text = queue_->try_next()) texts.push_back(*text);
    return texts;
  }
  void share(bool on) { config_->try_write().value()->share_presence = on; }

  std::shared_ptr<testkit::RecordingSink> handle_ = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop_;
  std::shared_ptr<async::RwLock<config::Config>> config_ = std::make_shared<async::RwLock<config::Config>>();
  std::shared_ptr<account::Account> account_ =
      std::make_shared<account::Account>(*handle_, nullptr, "secrets");
  std::shared_ptr<Social> social_ =
      std::make_shared<Social>(*handle_, nullptr, config_, account_, "http://x");
  std::shared_ptr<GatewayQueue> queue_ = std::make_shared<GatewayQueue>();
  Activity ranked_;
};

TEST_F(PresenceTest, TheTextHasSortedKeysAndLeavesEmptyFieldsOut) {
  EXPECT_EQ(presence_text("", Activity{}), empty_presence_text);
  EXPECT_EQ(presence_text("t1", ranked_),
            R"({"activity":{"mode":"Ranked","party":{"max":0,"size":2}},"title":"t1","type":"presence"})");
}

TEST_F(PresenceTest, TitleAndActivityAsTheGameReportsThem) {
  connect();
  loop_.run(set_playing_title(*social_, "t1"));
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"activity":{},"title":"t1","type":"presence"})"});

  struct Case {
    std::string title;
    bool accepted;
  };
  // The title must equal the playing one exactly: another case, a prefix and an empty title are
  // refused and queue nothing. The accepted case stands last, so the activity checked after the
  // loop is the one it stored.
  for (const Case& c : {Case{"T1", false}, Case{"t", false}, Case{"", false}, Case{"t1", true}}) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(loop_.run(set_activity(*social_, c.title, ranked_)), c.accepted);
    EXPECT_EQ(sent().size(), c.accepted ? 1u : 0u);
  }
  EXPECT_EQ(*social_->own_activity.try_read().value(), ranked_);

  // The same title again forgets the activity until the game reports it anew.
  loop_.run(set_playing_title(*social_, "t1"));
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"activity":{},"title":"t1","type":"presence"})"});
  EXPECT_EQ(*social_->own_activity.try_read().value(), Activity{});

  loop_.run(set_playing_title(*social_, std::nullopt));
  EXPECT_EQ(sent(), std::vector<std::string>{empty_presence_text});
  EXPECT_FALSE(loop_.run(set_activity(*social_, "t1", ranked_)));
}

TEST_F(PresenceTest, WithSharingOffTheTextIsEmptyButTheActivityIsKept) {
  connect();
  share(false);
  loop_.run(set_playing_title(*social_, "t1"));
  EXPECT_TRUE(loop_.run(set_activity(*social_, "t1", ranked_)));
  // The second replaced the first, which was not sent yet.
  EXPECT_EQ(sent(), std::vector<std::string>{empty_presence_text});
  EXPECT_EQ(*social_->own_activity.try_read().value(), ranked_);
  share(true);
  loop_.run(publish_presence(*social_));
  EXPECT_EQ(sent(), std::vector<std::string>{presence_text("t1", ranked_)});
}

TEST_F(PresenceTest, WithoutAConnectionNothingIsKept) {
  loop_.run(set_playing_title(*social_, "t1"));
  connect();
  EXPECT_TRUE(sent().empty());
  // The title set before the connection left no text behind to catch up on, so a new connection
  // gets its presence through a call like this one.
  loop_.run(publish_presence(*social_));
  EXPECT_EQ(sent().size(), 1u);
}

// A connection that sends nothing holds one presence, the newest, however often it changes.
TEST_F(PresenceTest, AStalledConnectionHoldsOnlyTheNewestPresence) {
  connect();
  for (int i = 0; i < 100; ++i) loop_.run(set_playing_title(*social_, fmt::format("t{}", i)));
  ASSERT_TRUE(queue_->push_resync());
  // Replaces the presence still waiting from the loop and comes out ahead of the resync, although
  // the resync was pushed earlier.
  loop_.run(set_playing_title(*social_, "last"));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"activity":{},"title":"last","type":"presence"})",
                                              R"({"type":"resync"})"}));
}

// A publication that read the title while sharing was on must not go out after one that read
// sharing off: the newest text would share the title the player just withheld.
TEST_F(PresenceTest, PublicationsQueueInTheOrderTheyReadTheFields) {
  connect();
  *social_->playing_title.try_write().value() = "t1";
  *social_->own_activity.try_write().value() = ranked_;
  // Holding this lock keeps the first publication from finishing, so sharing can be switched off
  // between the two starts.
  auto activity = social_->own_activity.try_write();
  ASSERT_TRUE(activity);
  auto first = loop_.start_pending(publish_presence(*social_));
  // Takes the config lock with try_write and needs it at once, so the waiting publication must not
  // be holding that lock.
  share(false);
  auto second = loop_.start_pending(publish_presence(*social_));
  activity.reset();
  loop_.run_ready();
  ASSERT_TRUE(first->finished && second->finished);
  // The queue keeps one presence, so finding the empty text shows that the second publication
  // queued last.
  EXPECT_EQ(sent(), std::vector<std::string>{empty_presence_text});
}

}  // namespace
}  // namespace vexo::social
