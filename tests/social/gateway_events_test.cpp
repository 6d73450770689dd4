/*
 * Feeds gateway frames to apply_gateway_event and checks what comes of them: the friends state
 * left behind and the "friends" and "chat" payloads published. The table cases start from one
 * seeded state and compare short descriptions of it, while the standalone tests start from an
 * empty state to cover logging, repeated whispers, a missing player and an outdated session. Each
 * test builds its own GatewayRig, signs in and only then takes the session from social_session,
 * because a frame takes effect only while the session it is passed with still matches the account.
 */
#include "social/gateway_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "social/social_json.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "tests/social/gateway_rig.hpp"

namespace vexo::social {
namespace {

using test_support::GatewayRig;

// The state in short: each list's ids (a friend with its flags), then the unread counts.
std::string describe(const FriendsState& s) {
  // A friend prints as its id, then "+" if online, "@" and a title that isn't empty, and "!" and
  // the mode of an activity: b online in t1 with mode Duo gives "b+@t1!Duo". Names are left out,
  // so an order by name shows only through the ids.
  std::string out = s.connected ? "connected; friends" : "friends";
  for (const Friend& f : s.friends) {
    out += " " + f.id;
    if (f.online) out += "+";
    if (!f.title.empty()) out += "@" + f.title;
    if (f.activity) out += "!" + f.activity->mode;
  }
  out += "; in";
  for (const Request& r : s.incoming) out += " " + r.id + "/" + r.person.id;
  out += "; out";
  for (const Request& r : s.outgoing) out += " " + r.id + "/" + r.person.id;
  out += "; unread";
  for (const auto& [id, count] : s.unread) out += " " + id + "=" + std::to_string(count);
  out += "; chats";
  for (const ChatMessage& m : s.conversations) out += " " + m.id;
  return out;
}

// Friends b ("Bea", online in t1 with an activity) and a ("Al"); a request r1 from p, one r2 to q;
// one unread whisper from b; the conversation with b.
const std::string start_state = R"({"connected":true,
  "friends":[["b","Bea","","","","",true,"t1",{"mode":"Duo"}],["a","Al","","","","",false,""]],
  "incoming":[["r1",["p","P"],""]],"outgoing":[["r2",["q","Q"],""]],"unread":{"b":1},
  "conversations":[["m0","b","me","hi",""]]})";
// Has to change together with start_state and describe(), since cases with an empty `after` are
// compared with this text.
const std::string start_described = "connected; friends b+@t1!Duo a; in r1/p; out r2/q; unread b=1; chats m0";

// One row of the table. The optional open_chat comes last with a default, so only a row that needs
// an open conversation has to name it.
struct Case {
  std::string name;
  std::string frame;
  std::string after;  // the state described; "" for unchanged
  std::size_t friends_events;
  std::vector<std::string> chats;  // the "chat" payloads
  std::optional<std::string> open_chat = std::nullopt;
};

class GatewayEvents : public ::testing::TestWithParam<Case> {};

// Seeds the state directly rather than through a "hello" frame, so a failing case points at the
// one frame it applies.
TEST_P(GatewayEvents, ChangeTheStateAndPublish) {
  const Case& c = GetParam();
  GatewayRig rig;
  rig.sign_in("me");
  *rig.social->friends_state.try_write().value() = json::read_or_throw<FriendsState>(start_state);
  // Stops the case early if the seed doesn't read as expected; otherwise a result of "unchanged"
  // would mean nothing.
  ASSERT_EQ(describe(rig.state()), start_described);
  // Set before the frame is applied, because a whisper from the friend whose chat is open must not
  // raise the unread count.
  if (c.open_chat) rig.social->open_chat.try_write().value()->id = c.open_chat;
  auto session = rig.loop.run(social_session(*rig.social));
  ASSERT_TRUE(session);
  auto envelope = json::read_or_throw<nlohmann::json>(c.frame);
  // A frame without a type is passed on with an empty one, which is handled as an unknown type.
  std::string type =
      envelope.is_object() && envelope.contains("type") ? envelope["type"].get<std::string>() : "";
  rig.loop.run(apply_gateway_event(*rig.social, *session, type, c.frame));

  EXPECT_EQ(describe(rig.state()), c.after.empty() ? start_described : c.after);
  auto published = rig.friends_events();
  // Counts even the events that repeat an unchanged state: "presence_unknown" changes nothing and
  // still publishes once, while "unknown" publishes nothing.
  ASSERT_EQ(published.size(), c.friends_events);
  if (!published.empty()) {
    std::string settled;
    write_friends_json(rig.state(), settled);
    // Only the last payload has to equal the final state. A counted whisper publishes twice, and
    // the first payload may show a step in between.
    EXPECT_EQ(published.back(), settled);
  }
  EXPECT_EQ(rig.chat_events(), c.chats);
  // "chat" comes after every "friends" the whisper caused.
  if (!c.chats.empty()) {
    EXPECT_EQ(rig.handle->sent().back().event, "chat");
  }
}

const std::string whisper_from_b =
    R"({"type":"chat.message","message":{"id":"m1","from_id":"b","to_id":"me","body":"yo","sent_at":"t"}})";
// The message alone, without the envelope around it. It is compared as text, so the order of the
// keys matters.
const std::string whisper_from_b_page = R"({"id":"m1","from_id":"b","to_id":"me","body":"yo","sent_at":"t"})";

// Some results depend on finer rules. In "hello_whole" the key z occurs twice and the later count,
// 4, wins. "accepted_sorted" orders Al, Bea, Cy and drops the request r2 to q; "accepted_bytes"
// puts "adam" after "Bea", since lowercase letters have higher byte values, and drops r1 from p.
// "request_new" goes in front of r1 although both come from p. In "whisper_own" m2 replaces m0
// without raising the unread count. The row names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayEvents,
    ::testing::Values(
        Case{"hello_empty",
             R"({"type":"hello","seq":1})",
             "connected; friends; in; out; unread; chats",
             1,
             {}},
        Case{
            "hello_whole",
            R"({"type":"hello","friends":[["z","Zed"]],"incoming":[],"outgoing":[["r9",["y","Y"],""]],"unread":{"z":1,"z":4},"conversations":[["m5","z","me","",""]]})",
            "connected; friends z; in; out r9/y; unread z=4; chats m5",
            1,
            {}},
        Case{"hello_null_friends", R"({"type":"hello","friends":null})", "", 1, {}},
        Case{
            "presence",
            R"({"type":"friend.presence","player_id":"a","online":true,"title":"t2","activity":{"mode":"Solo"}})",
            "connected; friends b+@t1!Duo a+@t2!Solo; in r1/p; out r2/q; unread b=1; chats m0",
            1,
            {}},
        Case{"presence_bare",
             R"({"type":"friend.presence","player_id":"b","online":true,"activity":null})",
             "connected; friends b+ a; in r1/p; out r2/q; unread b=1; chats m0",
             1,
             {}},
        Case{"presence_unknown", R"({"type":"friend.presence","player_id":"c","online":true})", "", 1, {}},
        Case{"presence_no_online", R"({"type":"friend.presence","player_id":"a"})", "", 1, {}},
        Case{"request_known", R"({"type":"friend.request","request":["r1",["p","P"],""]})", "", 1, {}},
        Case{"request_new",
             R"({"type":"friend.request","request":["r3",["p","P"],""]})",
             "connected; friends b+@t1!Duo a; in r3/p r1/p; out r2/q; unread b=1; chats m0",
             1,
             {}},
        Case{"accepted_sorted",
             R"({"type":"friend.accepted","friend":["q","Cy"]})",
             "connected; friends a b+@t1!Duo q; in r1/p; out; unread b=1; chats m0",
             1,
             {}},
        Case{"accepted_bytes",
             R"({"type":"friend.accepted","friend":["p","adam"]})",
             "connected; friends a b+@t1!Duo p; in; out r2/q; unread b=1; chats m0",
             1,
             {}},
        Case{"accepted_known", R"({"type":"friend.accepted","friend":["b","Other"]})", "", 1, {}},
        Case{"removed",
             R"({"type":"friend.removed","player_id":"b"})",
             "connected; friends a; in r1/p; out r2/q; unread b=1; chats m0",
             1,
             {}},
        Case{"removed_bad", R"({"type":"friend.removed","player_id":7})", "", 1, {}},
        Case{"whisper_unread",
             whisper_from_b,
             "connected; friends b+@t1!Duo a; in r1/p; out r2/q; unread b=2; chats m1",
             2,
             {whisper_from_b_page}},
        Case{"whisper_open_chat",
             whisper_from_b,
             "connected; friends b+@t1!Duo a; in r1/p; out r2/q; unread b=1; chats m1",
             1,
             {whisper_from_b_page},
             "b"},
        Case{"whisper_own",
             R"({"type":"chat.message","message":["m2","me","b","back",""]})",
             "connected; friends b+@t1!Duo a; in r1/p; out r2/q; unread b=1; chats m2",
             1,
             {R"({"id":"m2","from_id":"me","to_id":"b","body":"back","sent_at":""})"}},
        Case{"whisper_bad", R"({"type":"chat.message"})", "", 0, {}},
        Case{"unknown", R"({"type":"friend.updated","player_id":"a"})", "", 0, {}},
        Case{"capital_hello", R"({"type":"Hello"})", "", 0, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(GatewayEventsLog, AnUnknownTypeIsLoggedWithItsKind) {
  GatewayRig rig;
  rig.sign_in("me");
  auto session = rig.loop.run(social_session(*rig.social));
  // Capturing starts after the session is taken, so the log holds only what applying the frame
  // writes.
  log::Capture log;
  rig.loop.run(apply_gateway_event(*rig.social, *session, "", R"({"seq":4})"));
  auto ignored = log.find("ignoring an unknown gateway event", log::target::social);
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].level, log::Level::Debug);
  // The kind is the type passed in, here empty, and the log entry still carries the field.
  EXPECT_EQ(ignored[0].field("kind"), "");
  EXPECT_TRUE(rig.friends_events().empty());
}

TEST(GatewayEventsWhispers, ThreeFromOneFriendKeepTheLastAndCountThree) {
  GatewayRig rig;
  rig.sign_in("me");
  auto session = rig.loop.run(social_session(*rig.social));
  for (int i = 1; i <= 3; ++i) {
    // The number is spliced between two raw strings, so i = 2 gives the message id "m2". The
    // message is in its array form: id, sender, recipient, body, time.
    std::string frame =
        R"({"type":"chat.message","message":["m)" + std::to_string(i) + R"(","b","me","",""]})";
    rig.loop.run(apply_gateway_event(*rig.social, *session, "chat.message", frame));
  }
  // b is not in the friends list here, yet its whispers count. One conversation remains, holding
  // the newest message.
  EXPECT_EQ(describe(rig.state()), "friends; in; out; unread b=3; chats m3");
  EXPECT_EQ(rig.chat_events().size(), 3u);
}

TEST(GatewayEventsWhispers, WithoutAPlayerNothingCountsAndTheSenderKeysTheConversation) {
  GatewayRig rig;
  rig.sign_in("me");
  auto session = rig.loop.run(social_session(*rig.social));
  // Clears the player directly instead of calling sign_out, which would also move the sign-in
  // number and the count of player changes and so make the session outdated. This way the frame is
  // still applied.
  rig.account->state.try_write().value()->player.reset();
  rig.loop.run(apply_gateway_event(*rig.social, *session, "chat.message", whisper_from_b));
  EXPECT_EQ(describe(rig.state()), "friends; in; out; unread; chats m1");
}

// A frame that was read for a player who has signed out (or been replaced) since changes
// nothing and is not heard of.
TEST(GatewayEventsSessions, FramesOfAPreviousSessionAreDropped) {
  // The literals are wrapped in std::string because the braced list needs a single element type to
  // be deduced.
  for (const std::string& frame : {std::string(R"({"type":"hello","friends":[["z","Zed"]]})"), whisper_from_b,
                                   std::string(R"({"type":"friend.removed","player_id":"b"})")}) {
    SCOPED_TRACE(frame);
    GatewayRig rig;
    rig.sign_in("me");
    auto session = rig.loop.run(social_session(*rig.social));
    // Moves the sign-in number and the count of player changes on, so the session taken above no
    // longer matches.
    rig.sign_in("other");
    auto envelope = json::read_or_throw<nlohmann::json>(frame);
    rig.loop.run(apply_gateway_event(*rig.social, *session, envelope["type"].get<std::string>(), frame));
    EXPECT_EQ(rig.state(), FriendsState{});
    // This is the telling check for "friend.removed": on an empty state it would change nothing
    // anyway, but a current session would still publish.
    EXPECT_TRUE(rig.friends_events().empty());
    EXPECT_TRUE(rig.chat_events().empty());
  }
}

}  // namespace
}  // namespace vexo::social
