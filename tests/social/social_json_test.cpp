/*
 * Pins down the two JSON forms of the friends state and the reading of the records inside it. The
 * page form is written straight to a string with the keys in declared order; the games form is
 * built as a value and dumped with the keys in byte order. Both leave out empty activity fields
 * and carry the same data. Reading takes objects or positional arrays and is all or nothing: one
 * bad member fails the whole record or list. Most tests start from filled_state(), so a change
 * there changes several expected texts.
 */
#include "social/social_json.hpp"
#include "social/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace vexo::social {
namespace {

// Gathers the edge cases of both writers in one state: omitted fields, absent and empty
// activities, the largest unread count, and text that needs escaping.
FriendsState filled_state() {
  FriendsState state;
  state.connected = true;
  // The first text of the activity is empty on purpose, so its key must be missing from both forms
  // while the other eight appear.
  Friend playing{"f2",
                 "Zed",
                 "0001",
                 "https://cdn.example/z.png",
                 "Zed#0001",
                 "2024-01-02",
                 true,
                 "t1",
                 Activity{"", "in match", "st.match", "Dunes", "loc.dunes", "Ranked", "mode.ranked",
                          Progress{"start_time", "1700000000"},
                          Party{"party-9", 2, 4, "join-token", {"join", "invite"}}}};
  // This friend has no activity at all and loses the key, while the idle one below has an activity
  // with nothing in it and keeps it as {}. Readers can tell the two apart, so the writers must not
  // merge them.
  Friend bare;
  bare.id = "f1";
  Friend idle{"f3", "Ada", "0002", "", "Ada#0002", "", false, "", Activity{}};
  state.friends = {playing, bare, idle};
  state.incoming = {Request{"r1", Person{"p7", "Kim", "0007", ""}, "2024-02-03"}};
  state.outgoing = {Request{"r2", Person{"p8", "Lee", "0008", "https://cdn.example/l.png"}, ""}};
  // Given out of order, yet written as f1, f2, f3. 4294967295 is the largest 32-bit unsigned value
  // and must not turn negative or into a fraction, and the count of 0 must not be dropped.
  state.unread = {{"f3", 1}, {"f1", 4294967295u}, {"f2", 0}};
  state.conversations = {
      ChatMessage{"m2", "f2", "me", "line one\nsaid \"hi\" — ünïcode\t\x01", "2024-03-04T10:00:00Z"},
      ChatMessage{"m1", "me", "f2", "", "2024-03-04T09:00:00Z"}};
  return state;
}

// All six members are written even when empty, so the page can rely on finding them.
TEST(SocialPageForm, EmptyState) {
  std::string out;
  write_friends_json(FriendsState{}, out);
  EXPECT_EQ(out,
            R"({"connected":false,"friends":[],"incoming":[],"outgoing":[],"unread":{},"conversations":[]})");
}

// Omission applies to the activity and its party. A friend's own empty texts are still written as
// "", as the second friend shows.
TEST(SocialPageForm, FilledStateInDeclaredOrderWithOmissions) {
  std::string out;
  write_friends_json(filled_state(), out);
  EXPECT_EQ(
      out,
      R"({"connected":true,"friends":[)"
      R"({"id":"f2","gamename":"Zed","gametag":"0001","avatar_url":"https://cdn.example/z.png",)"
      R"("game_id":"Zed#0001","since":"2024-01-02","online":true,"title":"t1","activity":{)"
      R"("state":"in match","state_key":"st.match","location":"Dunes","location_key":"loc.dunes",)"
      R"("mode":"Ranked","mode_key":"mode.ranked","progress":{"type":"start_time","value":"1700000000"},)"
      R"("party":{"id":"party-9","size":2,"max":4,"join":"join-token","actions":["join","invite"]}}},)"
      R"({"id":"f1","gamename":"","gametag":"","avatar_url":"","game_id":"","since":"","online":false,"title":""},)"
      R"({"id":"f3","gamename":"Ada","gametag":"0002","avatar_url":"","game_id":"Ada#0002","since":"",)"
      R"("online":false,"title":"","activity":{}}],)"
      R"("incoming":[{"id":"r1","person":{"id":"p7","gamename":"Kim","gametag":"0007","avatar_url":""},)"
      R"("sent":"2024-02-03"}],)"
      R"("outgoing":[{"id":"r2","person":{"id":"p8","gamename":"Lee","gametag":"0008",)"
      R"("avatar_url":"https://cdn.example/l.png"},"sent":""}],)"
      R"("unread":{"f1":4294967295,"f2":0,"f3":1},)"
      R"("conversations":[{"id":"m2","from_id":"f2","to_id":"me",)"
      R"("body":"line one\nsaid \"hi\" — ünïcode\t\u0001","sent_at":"2024-03-04T10:00:00Z"},)"
      R"({"id":"m1","from_id":"me","to_id":"f2","body":"","sent_at":"2024-03-04T09:00:00Z"}]})");
}

// Within a party the empty id, join and actions are left out, but size and max are numbers that
// stay even at 0. The same party reads size, max in the page form and max, size in the games form.
TEST(SocialPageForm, PartyWithOnlySizeKeepsSizeAndMax) {
  Activity activity;
  activity.party = Party{};
  activity.party->size = 2;
  std::string out;
  json::write(out, activity);
  EXPECT_EQ(out, R"({"party":{"size":2,"max":0}})");
  EXPECT_EQ(activity_value(activity).dump(), R"({"party":{"max":0,"size":2}})");
}

// Byte order holds at every level, also inside friends, activities and parties. The order of array
// elements is data and is not sorted: the actions stay join, invite.
TEST(SocialGamesForm, KeysInByteOrder) {
  EXPECT_EQ(snapshot_value(FriendsState{}).dump(),
            R"({"connected":false,"conversations":[],"friends":[],"incoming":[],"outgoing":[],"unread":{}})");

  FriendsState state = filled_state();
  // Cuts the state down to its first friend and first message, to keep the expected text readable;
  // the full state is compared in a later test.
  state.friends.resize(1);
  state.conversations.resize(1);
  state.conversations[0].body = "hi";
  EXPECT_EQ(
      snapshot_value(state).dump(),
      R"({"connected":true,"conversations":[{"body":"hi","from_id":"f2","id":"m2",)"
      R"("sent_at":"2024-03-04T10:00:00Z","to_id":"me"}],)"
      R"("friends":[{"activity":{"location":"Dunes","location_key":"loc.dunes","mode":"Ranked",)"
      R"("mode_key":"mode.ranked","party":{"actions":["join","invite"],"id":"party-9",)"
      R"("join":"join-token","max":4,"size":2},"progress":{"type":"start_time","value":"1700000000"},)"
      R"("state":"in match","state_key":"st.match"},"avatar_url":"https://cdn.example/z.png",)"
      R"("game_id":"Zed#0001","gamename":"Zed","gametag":"0001","id":"f2","online":true,)"
      R"("since":"2024-01-02","title":"t1"}],)"
      R"("incoming":[{"id":"r1","person":{"avatar_url":"","gamename":"Kim","gametag":"0007","id":"p7"},)"
      R"("sent":"2024-02-03"}],)"
      R"("outgoing":[{"id":"r2","person":{"avatar_url":"https://cdn.example/l.png","gamename":"Lee",)"
      R"("gametag":"0008","id":"p8"},"sent":""}],)"
      R"("unread":{"f1":4294967295,"f2":0,"f3":1}})");
  EXPECT_EQ(chat_message_value(ChatMessage{"m", "a", "b", "x", "t"}).dump(),
            R"({"body":"x","from_id":"a","id":"m","sent_at":"t","to_id":"b"})");
}

// Unknown members are skipped whatever they contain, and names are matched by exact case, so
// "Id":5 is simply unknown. A known member given twice fails, even if the first was null. In a
// positional array missing elements at the end are fine, but a friend has nine fields and a tenth
// element fails.
TEST(SocialRecords, ReadingAcceptsAndRefusesAsAWhole) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"id":"f"})", true},
      {R"({"id":"f","activity":null})", true},
      {R"({"id":"f","Id":5,"extra":{"a":[1,{"b":null}]}})", true},
      {R"({"activity":{"party":{"size":4294967295}}})", true},
      {R"(["f","Zed"])", true},
      {R"({"activity":{"party":{"size":-1}}})", false},
      {R"({"activity":{"party":{"size":2.0}}})", false},
      {R"({"activity":{"party":{"size":4294967296}}})", false},
      {R"({"activity":{"party":{"size":"2"}}})", false},
      {R"({"activity":{"party":{"actions":["join",null]}}})", false},
      {R"({"id":null})", false},
      {R"({"id":5})", false},
      {R"({"online":null})", false},
      {R"({"id":"f","id":"f"})", false},
      {R"({"activity":{"progress":null,"progress":{}}})", false},
      {R"(["f","","","","","",false,"",null,"one too many"])", false},
  };
  // A party's size must be a whole number that fits 32 unsigned bits: 4294967295 passes, while
  // 4294967296, -1, 2.0 and the text "2" are refused.
  for (const auto& c : cases) EXPECT_EQ(json::read<Friend>(c.text).ok(), c.ok) << c.text;

  auto bare = json::read_or_throw<Friend>(R"({"id":"f","activity":{}})");
  // An empty object still counts as an activity, so the result holds an empty Activity and not
  // nullopt.
  EXPECT_EQ(bare, (Friend{"f", "", "", "", "", "", false, "", Activity{}}));
  EXPECT_EQ(json::read_or_throw<Person>(R"(["p1","Kim"])"), (Person{"p1", "Kim", "", ""}));
  auto wrong_kind = json::read<Person>("5");
  ASSERT_FALSE(wrong_kind.ok());
  EXPECT_NE(wrong_kind.error().text().find("struct Person"), std::string::npos) << wrong_kind.error().text();
}

// Compares the full state in the games form with no friend or message cut away, including the
// friend without an activity and the escaped control byte.
TEST(SocialGamesForm, SameStateAsThePageFormInByteOrder) {
  EXPECT_EQ(
      snapshot_value(filled_state()).dump(),
      R"({"connected":true,"conversations":[{"body":"line one\nsaid \"hi\" — ünïcode\t\u0001",)"
      R"("from_id":"f2","id":"m2","sent_at":"2024-03-04T10:00:00Z","to_id":"me"},)"
      R"({"body":"","from_id":"me","id":"m1","sent_at":"2024-03-04T09:00:00Z","to_id":"f2"}],)"
      R"("friends":[{"activity":{"location":"Dunes","location_key":"loc.dunes","mode":"Ranked",)"
      R"("mode_key":"mode.ranked","party":{"actions":["join","invite"],"id":"party-9",)"
      R"("join":"join-token","max":4,"size":2},"progress":{"type":"start_time","value":"1700000000"},)"
      R"("state":"in match","state_key":"st.match"},"avatar_url":"https://cdn.example/z.png",)"
      R"("game_id":"Zed#0001","gamename":"Zed","gametag":"0001","id":"f2","online":true,)"
      R"("since":"2024-01-02","title":"t1"},)"
      R"({"avatar_url":"","game_id":"","gamename":"","gametag":"","id":"f1","online":false,"since":"",)"
      R"("title":""},)"
      R"({"activity":{},"avatar_url":"","game_id":"Ada#0002","gamename":"Ada","gametag":"0002","id":"f3",)"
      R"("online":false,"since":"","title":""}],)"
      R"("incoming":[{"id":"r1","person":{"avatar_url":"","gamename":"Kim","gametag":"0007","id":"p7"},)"
      R"("sent":"2024-02-03"}],)"
      R"("outgoing":[{"id":"r2","person":{"avatar_url":"https://cdn.example/l.png","gamename":"Lee",)"
      R"("gametag":"0008","id":"p8"},"sent":""}],)"
      R"("unread":{"f1":4294967295,"f2":0,"f3":1}})");
}

TEST(SocialRecords, NullAndMissingMembers) {
  // A missing optional record and a null one both mean none; a missing text is empty, a null one
  // fails (covered above), and a missing person is a person of empty texts.
  EXPECT_EQ(json::read_or_throw<Friend>(R"({"id":"f"})").activity, std::nullopt);
  EXPECT_EQ(json::read_or_throw<Friend>(R"({"id":"f","activity":null})").activity, std::nullopt);
  auto activity = json::read_or_throw<Activity>(R"({"progress":null,"party":{"size":2}})");
  EXPECT_EQ(activity.progress, std::nullopt);
  // The members that were not given take their defaults: empty texts, no actions, and 0 for max.
  EXPECT_EQ(activity.party, (Party{"", 2, 0, "", {}}));
  EXPECT_EQ(json::read_or_throw<Request>("{}"), Request{});
  // The person of a request is not optional: leaving it out gives an empty person, but an explicit
  // null is an error.
  EXPECT_FALSE(json::read<Request>(R"({"person":null})").ok());
  // Positional arrays nest: the second element is itself an array that fills the person, and its
  // missing fourth field is empty.
  EXPECT_EQ(json::read_or_throw<Request>(R"(["r1",["p1","Kim","0001"],"then"])"),
            (Request{"r1", Person{"p1", "Kim", "0001", ""}, "then"}));
  // A person has four fields, so the fifth element fails even though it is an empty text.
  EXPECT_FALSE(json::read<Person>(R"(["p1","Kim","0001","",""])").ok());
  EXPECT_EQ(json::read_or_throw<ChatMessage>(R"(["m1","a","b"])"), (ChatMessage{"m1", "a", "b", "", ""}));
}

TEST(SocialRecords, ListsReadEveryElementAsTheRecord) {
  // One list may mix both forms, since each element is read on its own.
  EXPECT_EQ(json::read_or_throw<std::vector<Friend>>(R"([{"id":"a"},["b"]])").size(), 2u);
  // A null element is not skipped, and further down neither an object nor null passes for a list.
  // An element with a repeated key fails its list too.
  EXPECT_FALSE(json::read<std::vector<Friend>>(R"([{"id":"a"},null])").ok());
  EXPECT_FALSE(json::read<std::vector<Request>>(R"({"id":"a"})").ok());
  EXPECT_FALSE(json::read<std::vector<ChatMessage>>("null").ok());
  EXPECT_FALSE(json::read<std::vector<ChatMessage>>(R"([{"id":"m","id":"m"}])").ok());
}

// Reads each record type from a number, a text, a boolean and null, none of which is an object or
// an array, and expects the error to name the type that was wanted.
TEST(SocialRecords, AWrongKindNamesTheRecord) {
  struct Case {
    std::string name;
    // A plain function pointer gives the readers of seven different types one common signature, so
    // they fit in one table.
    json::Result<bool> (*read)(std::string_view);
  };
  // The argument is used for its type alone. The inner lambda captures nothing, which is what lets
  // the unary plus turn it into a function pointer.
  auto reads = [](auto record) {
    using T = decltype(record);
    return +[](std::string_view text) -> json::Result<bool> {
      auto read = json::read<T>(text);
      // The value that was read is dropped on success, so results of different types all become a
      // Result<bool>; the error is passed on for its text.
      if (!read) return read.error();
      return true;
    };
  };
  const std::vector<Case> cases = {
      {"struct Person", reads(Person{})},     {"struct Friend", reads(Friend{})},
      {"struct Request", reads(Request{})},   {"struct ChatMessage", reads(ChatMessage{})},
      {"struct Activity", reads(Activity{})}, {"struct Progress", reads(Progress{})},
      {"struct Party", reads(Party{})},
  };
  for (const auto& c : cases) {
    for (std::string_view text : {"5", R"("text")", "true", "null"}) {
      auto read = c.read(text);
      ASSERT_FALSE(read.ok()) << c.name << " from " << text;
      EXPECT_NE(read.error().text().find(c.name), std::string::npos) << read.error().text();
    }
  }
  // The failure sits two levels down and must still fail the friend: a number cannot fill the
  // party's id, and six elements are one more than its five fields.
  auto nested = json::read<Friend>(R"({"activity":{"party":[1,2,3,4,5,6]}})");
  EXPECT_FALSE(nested.ok());
}

// The index is the field's position in declared order, and an unknown name gives the number of
// fields: 9 for an activity, 5 for a party, 2 for a progress. Names match exactly, so "Party" and
// "id " with a trailing space are unknown.
TEST(SocialRecords, KeyTables) {
  EXPECT_EQ(activity_field_index("show"), 0u);
  EXPECT_EQ(activity_field_index("mode_key"), 6u);
  EXPECT_EQ(activity_field_index("party"), 8u);
  EXPECT_EQ(activity_field_index("Party"), 9u);
  EXPECT_EQ(party_field_index("actions"), 4u);
  EXPECT_EQ(party_field_index("id "), 5u);
  EXPECT_EQ(progress_field_index("value"), 1u);
  EXPECT_EQ(progress_field_index(""), 2u);
}

}  // namespace
}  // namespace vexo::social
