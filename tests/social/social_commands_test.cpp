/*
 * Covers the commands the page calls: choosing the open chat, removing a friend, withdrawing a
 * request and reading a conversation. Opening a chat sets the chat, drops the friend's unread
 * entry, publishes and then posts a read marker; the entry decides whether the last three happen.
 * Removal and withdrawal send a DELETE and then refresh the lists, while a conversation is handed
 * to the caller without touching the state.
 */
#include "social/social_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/social/social_rig.hpp"

namespace vexo::social {
namespace {

using test_support::friend_with_id;
using test_support::Reply;
using test_support::SocialRig;

class SocialCommandsTest : public ::testing::Test {
 protected:
  // The state starts with two friends but the service lists just f2, so a refresh shows as the
  // count falling from 2 to 1. f1 has three unread messages and f2 an entry of 0, which are
  // treated alike.
  SocialCommandsTest() {
    rig_.sign_in();
    rig_.service.on("GET", "/v1/friends", Reply::json(200, R"({"friends":[{"id":"f2"}]})"));
    rig_.service.on_prefix("POST", "/v1/conversations/", Reply::json(204, ""));
    auto state = rig_.social->friends_state.try_write().value();
    state->friends = {friend_with_id("f1"), friend_with_id("f2")};
    state->unread = {{"f1", 3}, {"f2", 0}};
    state->conversations = {ChatMessage{"m1", "f1", "me", "hi", "t1"}};
  }

  std::optional<std::string> open_chat() { return rig_.loop.run(open_chat_id(*rig_.social)); }

  SocialRig rig_;
  // Numbers the calls in the order the page made them. The tests raise it before each call, except
  // where calls must arrive out of order.
  std::uint64_t arrival_ = 0;
};

// No unread entry exists for f9, so there is nothing to clear, publish or mark, and the service
// hears nothing.
TEST_F(SocialCommandsTest, OpenChatWithoutAnUnreadEntryOnlySetsTheChat) {
  rig_.run(set_open_chat(*rig_.social, ++arrival_, std::nullopt));
  EXPECT_EQ(open_chat(), std::nullopt);
  rig_.run(set_open_chat(*rig_.social, ++arrival_, "f9"));
  EXPECT_EQ(open_chat(), "f9");
  rig_.run(set_open_chat(*rig_.social, ++arrival_, std::nullopt));
  EXPECT_EQ(open_chat(), std::nullopt);
  EXPECT_EQ(rig_.state().unread.size(), 2u);
  EXPECT_TRUE(rig_.friends_events().empty());
  EXPECT_EQ(rig_.service.request_count(), 0u);
}

TEST_F(SocialCommandsTest, OpeningAChatClearsItsCountAndMarksItRead) {
  // A count of 0 is an entry too.
  for (std::string id : {"f1", "f2"}) {
    rig_.run(set_open_chat(*rig_.social, ++arrival_, id));
    EXPECT_EQ(open_chat(), id);
    EXPECT_FALSE(rig_.state().unread.contains(id));
    auto marks = rig_.requests_to("/v1/conversations/" + id + "/read");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].method, "POST");
    EXPECT_EQ(marks[0].body, "{}");
    EXPECT_EQ(marks[0].header("Authorization"), "Bearer st-1");
  }
  auto events = rig_.friends_events();
  ASSERT_EQ(events.size(), 2u);
  // After the first opening the entry of f2 is still there with its 0; the second opening removes
  // it as well and leaves an empty object.
  EXPECT_NE(events[0].find(R"("unread":{"f2":0})"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find(R"("unread":{})"), std::string::npos) << events[1];
}

// The chat, the count and the event come before the request and are not rolled back when it fails;
// the caller still gets the service's error.
TEST_F(SocialCommandsTest, AFailedReadMarkerKeepsWhatWasDone) {
  rig_.service.on("POST", "/v1/conversations/f1/read", Reply::json(500, ""));
  EXPECT_EQ(rig_.failure_of(set_open_chat(*rig_.social, ++arrival_, "f1")), "HTTP 500");
  EXPECT_EQ(open_chat(), "f1");
  EXPECT_FALSE(rig_.state().unread.contains("f1"));
  EXPECT_EQ(rig_.friends_events().size(), 1u);
}

// The page closes one chat and opens the next without waiting: a "null" that reaches the lock
// after the newer id must not close the chat that is open now.
TEST_F(SocialCommandsTest, ALateCallNeverUndoesALaterOne) {
  // Call 2 opens f9, so both calls numbered 1 are older and cannot change the open chat. Call 3 is
  // newer and closes it.
  rig_.run(set_open_chat(*rig_.social, 2, "f9"));
  rig_.run(set_open_chat(*rig_.social, 1, std::nullopt));
  EXPECT_EQ(open_chat(), "f9");
  // An earlier open that comes late still clears its friend's count, which the page did see.
  rig_.run(set_open_chat(*rig_.social, 1, "f1"));
  EXPECT_EQ(open_chat(), "f9");
  EXPECT_FALSE(rig_.state().unread.contains("f1"));
  rig_.run(set_open_chat(*rig_.social, 3, std::nullopt));
  EXPECT_EQ(open_chat(), std::nullopt);
}

TEST_F(SocialCommandsTest, RemoveAndWithdrawDeleteThenRefresh) {
  rig_.service.on("DELETE", "/v1/friends/f1", Reply::json(204, ""));
  rig_.service.on("DELETE", "/v1/friends/requests/r%2F1", Reply::json(200, "{}"));
  rig_.run(remove_friend(*rig_.social, "f1"));
  rig_.run(withdraw_request(*rig_.social, "r/1"));
  auto requests = rig_.service.requests();
  // Each command makes two requests, its DELETE and then the GET of the lists, in that order.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/v1/friends/f1");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].target, "/v1/friends");
  EXPECT_EQ(requests[2].target, "/v1/friends/requests/r%2F1");
  EXPECT_EQ(requests[3].target, "/v1/friends");
  EXPECT_EQ(rig_.state().friends.size(), 1u);
  EXPECT_EQ(rig_.friends_events().size(), 2u);
}

TEST_F(SocialCommandsTest, AFailedRemovalIsNotRefreshedAndAFailedRefreshIsTheAnswer) {
  // The refused removal stops after one request, and f1 stays in the list.
  rig_.service.on("DELETE", "/v1/friends/f1", Reply::json(404, R"({"message":"not your friend"})"));
  EXPECT_EQ(rig_.failure_of(remove_friend(*rig_.social, "f1")), "not your friend");
  EXPECT_EQ(rig_.service.request_count(), 1u);
  EXPECT_EQ(rig_.state().friends.size(), 2u);

  rig_.service.on("DELETE", "/v1/friends/requests/r1", Reply::json(204, ""));
  // Here the deletion succeeds and the refresh does not. The caller gets the refresh's error,
  // although the request is already withdrawn.
  rig_.service.on("GET", "/v1/friends", Reply::json(502, "<html></html>"));
  EXPECT_EQ(rig_.failure_of(withdraw_request(*rig_.social, "r1")), "HTTP 502");
  // Refused while the route is built, so no DELETE goes out.
  EXPECT_EQ(rig_.failure_of(remove_friend(*rig_.social, "..")),
            R"("..")"
            " cannot be used as one segment of a URL path");
  EXPECT_TRUE(rig_.friends_events().empty());
}

TEST_F(SocialCommandsTest, ConversationReadsTheHistoryAndChangesNothing) {
  const FriendsState before = rig_.state();
  // The order of the service's reply is kept, m2 before m1, without sorting.
  rig_.service.on("GET", "/v1/friends/f%201/messages",
                  Reply::json(200, R"({"messages":[{"id":"m2","body":"b"},{"id":"m1","body":"a"}]})"));
  auto messages = rig_.run(conversation(*rig_.social, "f 1"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].id, "m2");
  EXPECT_EQ(messages[1].id, "m1");
  // A reply without "messages" is an empty history, not an error.
  rig_.service.on("GET", "/v1/friends/f1/messages", Reply::json(200, "{}"));
  EXPECT_TRUE(rig_.run(conversation(*rig_.social, "f1")).empty());

  struct Case {
    Reply reply;
    std::string error;
  };
  // The same rules as for the friends listing: a blank 200 counts as empty, a wrong element spoils
  // the whole reply, and a failing status uses its message if there is one and the bare status
  // otherwise.
  const std::vector<Case> cases = {
      {Reply::json(200, "  \r\n"), "an empty reply was not expected here: "},
      {Reply::json(200, R"({"messages":[1]})"), "decode the reply: "},
      {Reply::json(404, R"({"message":"no such friend"})"), "no such friend"},
      {Reply::json(404, R"({"message":""})"), "HTTP 404"},
      {Reply::text(404, "not found"), "HTTP 404"},
  };
  for (const auto& c : cases) {
    rig_.service.on("GET", "/v1/friends/f1/messages", c.reply);
    std::string error = rig_.failure_of(conversation(*rig_.social, "f1"));
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(rig_.state(), before);
  EXPECT_TRUE(rig_.friends_events().empty());
}

}  // namespace
}  // namespace vexo::social
