/*
 * Feeds JSON text to decode_from_game and checks which request comes out, or that none does. A
 * request is either an object with a "type" key or an array with the type first and its arguments
 * in order. Objects may carry fields the type does not use, whereas arrays need the exact number
 * of elements.
 */
#include "localapi/from_game.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::localapi {
namespace {

// The brackets sit inside the outer object, so the text is depth + 1 levels deep: nested(2) holds
// [[]] and has three levels.
std::string nested(std::size_t depth) {
  return R"({"type":"friends.refresh","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(FromGame, AcceptedRequestsInBothForms) {
  auto r = decode_from_game(R"({"to":"p-7","body":"gg","type":"chat.send"})");
  ASSERT_TRUE(r && std::holds_alternative<ChatSend>(*r));
  EXPECT_EQ(std::get<ChatSend>(*r).to, "p-7");
  EXPECT_EQ(std::get<ChatSend>(*r).body, "gg");

  // The repeated "since" and the null "to" do no harm because friends.refresh uses neither; a
  // repeated field that is used gets the request dropped.
  r = decode_from_game(" \t\r\n{\"type\":\"friends.refresh\",\"since\":5,\"since\":[1],\"to\":null}\n");
  EXPECT_TRUE(r && std::holds_alternative<FriendsRefresh>(*r));

  r = decode_from_game(R"(["friend.accept","r-19"])");
  ASSERT_TRUE(r && std::holds_alternative<FriendAccept>(*r));
  EXPECT_EQ(std::get<FriendAccept>(*r).request_id, "r-19");

  r = decode_from_game(R"(["friend.decline","r-\u0032"])");
  ASSERT_TRUE(r && std::holds_alternative<FriendDecline>(*r));
  EXPECT_EQ(std::get<FriendDecline>(*r).request_id, "r-2");

  // Empty strings count as present, and the number in "body" is ignored because friend.add has no
  // such field.
  r = decode_from_game(R"({"type":"friend.add","gamename":"","gametag":"","body":7})");
  ASSERT_TRUE(r && std::holds_alternative<FriendAdd>(*r));
  EXPECT_EQ(std::get<FriendAdd>(*r).gamename, "");

  r = decode_from_game(R"(["friends.refresh"])");
  EXPECT_TRUE(r && std::holds_alternative<FriendsRefresh>(*r));

  r = decode_from_game(R"({"t\u0079pe":"chat.send","to":"a","body":"b"})");
  EXPECT_TRUE(r && std::holds_alternative<ChatSend>(*r));

  // The deepest accepted text, 127 levels with the object; one more is dropped below.
  EXPECT_TRUE(decode_from_game(nested(126)));
}

TEST(FromGame, DroppedRequests) {
  // The very deep texts at the end must come back as no request instead of exhausting the stack.
  const std::string dropped[] = {
      "",
      "not json",
      "42",
      "null",
      R"("chat.send")",
      "{}",
      "[]",
      R"({"type":"chat.send","to":"p-7"})",
      R"({"type":"chat.send","to":"p-7","body":"a","body":"b"})",
      R"({"type":"friends.refresh","type":"friends.refresh"})",
      R"({"type":"Friends.refresh"})",
      R"({"type":"chat.send","to":7,"body":"gg"})",
      R"({"type":"chat.send","to":null,"body":"gg"})",
      R"({"type":5})",
      R"({"type":"nope"})",
      R"(["friend.add","Kestrel"])",
      R"(["friends.refresh",1])",
      R"(["friend.accept",7])",
      R"(["friend.accept","r","s"])",
      R"({"type":"friends.refresh"}{"type":"friends.refresh"})",
      R"({"type":"friends.refresh"} x)",
      R"({"type":"friends.refresh",})",
      nested(127),
      nested(100000),
      std::string(1000000, '['),
  };
  for (const auto& text : dropped) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(decode_from_game(text));
  }
}

}  // namespace
}  // namespace vexo::localapi
