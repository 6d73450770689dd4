/*
 * Fixes how login replies and the player record are read from JSON and how a player is written
 * back. Each table pairs a body with the expected record, or with nullopt where reading must fail.
 * Missing keys keep their defaults and unknown ones are skipped, while wrong types, repeated known
 * keys and array forms are refused. A separate helper captures the reader's error text for the
 * array forms, and the last test reads a written player back to show that both directions agree.
 */
#include "account/session_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/json/json.hpp"

namespace vexo::account {
namespace {

// nullopt: the read fails.
template <typename T>
std::optional<T> decoded(std::string_view body) {
  // Returning an optional lets one EXPECT_EQ cover both outcomes: an unexpected failure and an
  // unexpected success each show up as a mismatch.
  auto r = json::read<T>(body);
  return r.ok() ? std::optional<T>(r.value()) : std::nullopt;
}

// Stands for a player that is present but has no keys. That differs from an absent or null player,
// which leaves the reply's optional empty.
const Player empty_player{};

// Every other field keeps its default, so the integer cases below compare the entire reply and not
// just the number.
LoginPollResponse with_expiry(std::int64_t expires_at) { return {.expires_at = expires_at}; }

TEST(SessionRecords, PollReplies) {
  // Sets every field, with both ends of the signed 64-bit range among them. The smallest value is
  // written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, and
  // the minus sign would apply only afterwards.
  LoginPollResponse complete{.status = "complete",
                             .error = "",
                             .session_token = "st",
                             .refresh_token = "rt",
                             .expires_at = 1'700'000'000,
                             .player = Player{.id = "p1",
                                              .vexo_uuid = "u",
                                              .gamename = "Ada",
                                              .gametag = "0001",
                                              .game_id = "g",
                                              .avatar_url = "https://a/x.png",
                                              .roles = {"beta", "staff"},
                                              .level = 7,
                                              .xp = -3,
                                              .xp_into_level = 9223372036854775807,
                                              .xp_for_next_level = -9223372036854775807 - 1}};
  struct Case {
    std::string body;
    std::optional<LoginPollResponse> reply;
  };
  // "Status" is an unknown key because names are case-sensitive, so it is skipped and not taken
  // for a repeat of "status". Among the integers, 9223372036854775808 is one past the largest
  // value and 18446744073709551616 is past the unsigned range too. 1.0 and 1e3 are refused
  // although their values are whole, since the way a number is written counts.
  const Case cases[] = {
      {"{}", LoginPollResponse{}},
      {" \n{}\t\r\n", LoginPollResponse{}},
      {R"({"player":null})", LoginPollResponse{}},
      {R"({"player":{}})", LoginPollResponse{.player = empty_player}},
      {R"({"status":"complete","error":"","session_token":"st","refresh_token":"rt","expires_at":1700000000,)"
       R"("player":{"id":"p1","vexo_uuid":"u","gamename":"Ada","gametag":"0001","game_id":"g",)"
       R"("avatar_url":"https://a/x.png","roles":["beta","staff"],"level":7,"xp":-3,)"
       R"("xp_into_level":9223372036854775807,"xp_for_next_level":-9223372036854775808}})",
       complete},
      {R"({"status":"pending","Status":"x","extra":{"a":[1,null,{"b":"c"}]},"player":{"more":true}})",
       LoginPollResponse{.status = "pending", .player = empty_player}},
      {R"({"error":"The code was refused."})", LoginPollResponse{.error = "The code was refused."}},
      // Integers: signed 64-bit, whole numbers only.
      {R"({"expires_at":-5})", with_expiry(-5)},
      {R"({"expires_at":0})", with_expiry(0)},
      {R"({"expires_at":9223372036854775807})", with_expiry(9223372036854775807)},
      {R"({"expires_at":-9223372036854775808})", with_expiry(-9223372036854775807 - 1)},
      {R"({"expires_at":9223372036854775808})", std::nullopt},
      {R"({"expires_at":-9223372036854775809})", std::nullopt},
      {R"({"expires_at":18446744073709551616})", std::nullopt},
      {R"({"expires_at":1.5})", std::nullopt},
      {R"({"expires_at":1.0})", std::nullopt},
      {R"({"expires_at":1e3})", std::nullopt},
      {R"({"expires_at":"5"})", std::nullopt},
      {R"({"expires_at":null})", std::nullopt},
      {R"({"expires_at":true})", std::nullopt},
      // Texts: strings only, null included.
      {R"({"status":null})", std::nullopt},
      {R"({"session_token":5})", std::nullopt},
      {R"({"refresh_token":["rt"]})", std::nullopt},
      {R"({"player":"p1"})", std::nullopt},
      {R"({"player":{"id":null}})", std::nullopt},
      {R"({"player":{"roles":null}})", std::nullopt},
      {R"({"player":{"roles":["a",1]}})", std::nullopt},
      {R"({"player":{"roles":"a"}})", std::nullopt},
      {R"({"player":{"level":2.5}})", std::nullopt},
      // Repeats, at any depth, and the document's own shape.
      {R"({"status":"pending","status":"complete"})", std::nullopt},
      {R"({"player":{"id":"a","id":"a"}})", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"null", std::nullopt},
      {R"("complete")", std::nullopt},
      {"{} {}", std::nullopt},
      {R"({"status":"pending"} x)", std::nullopt},
      {R"({"status":"pending")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decoded<LoginPollResponse>(c.body), c.reply);
  }
}

TEST(SessionRecords, StartReplies) {
  struct Case {
    std::string body;
    std::optional<LoginStartResponse> reply;
  };
  // A null authorize_url is accepted and means the same as leaving it out, while null for login_id
  // or poll_secret fails. Negative numbers pass, because the reader checks only type and 64-bit
  // range; whether a lifetime or interval makes sense is left to its user. As in poll replies,
  // 600.0 is no integer.
  const Case cases[] = {
      {"{}", LoginStartResponse{}},
      {R"({"login_id":"l1","poll_secret":"s1","expires_in":600,"interval":5,"user_code":"ABCD-1234",)"
       R"("verification_uri":"https://v/","verification_uri_complete":"https://v/?c=ABCD-1234","authorize_url":null})",
       LoginStartResponse{.login_id = "l1",
                          .poll_secret = "s1",
                          .expires_in = 600,
                          .interval = 5,
                          .authorize_url = std::nullopt,
                          .user_code = "ABCD-1234",
                          .verification_uri = "https://v/",
                          .verification_uri_complete = "https://v/?c=ABCD-1234"}},
      {R"({"authorize_url":"https://a/?x=1","user_code":""})",
       LoginStartResponse{.authorize_url = "https://a/?x=1", .user_code = ""}},
      {R"({"expires_in":-1,"interval":-9223372036854775808})",
       LoginStartResponse{.expires_in = -1, .interval = -9223372036854775807 - 1}},
      {R"({"login_id":null})", std::nullopt},
      {R"({"poll_secret":null})", std::nullopt},
      {R"({"user_code":7})", std::nullopt},
      {R"({"interval":"2"})", std::nullopt},
      {R"({"expires_in":600.0})", std::nullopt},
      {R"({"verification_uri":"a","verification_uri":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decoded<LoginStartResponse>(c.body), c.reply);
  }
}

// The reader's error text, or "read".
template <typename T>
std::string error_text(std::string_view body) {
  // The word "read" stands in for an error text, so a body that is wrongly accepted fails the
  // comparison with a clear value.
  auto r = json::read<T>(body);
  return r.ok() ? std::string("read") : r.error().text();
}

// Each reply is one JSON object: the array form that other records take is a wrong type, at
// the top and for the player inside a poll reply.
TEST(SessionRecords, ArrayFormsAreRefused) {
  struct Case {
    std::string_view body;
    // A function pointer lets one table mix record types: each row names the instantiation of
    // error_text for the type it reads.
    std::string (*read)(std::string_view);
    std::string text;
  };
  // The reader stops at the opening bracket. In the third case the status pair and its comma end
  // at column 21, the key "player" fills 22 to 29, its colon is 30 and the bracket 31. The field's
  // name comes first there, because the fault lies inside the reply and not at its top.
  const Case cases[] = {
      {R"(["complete","","st","rt",5])", error_text<LoginPollResponse>,
       "invalid type: sequence, expected struct LoginPollResponse at line 1 column 1"},
      {"[]", error_text<LoginPollResponse>,
       "invalid type: sequence, expected struct LoginPollResponse at line 1 column 1"},
      {R"({"status":"complete","player":["p1","u","Ada"]})", error_text<LoginPollResponse>,
       "player: invalid type: sequence, expected struct Player at line 1 column 31"},
      {R"(["l1","s1",600,5])", error_text<LoginStartResponse>,
       "invalid type: sequence, expected struct LoginStartResponse at line 1 column 1"},
      {R"(["p1"])", error_text<Player>, "invalid type: sequence, expected struct Player at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.read(c.body), c.text);
  }
}

TEST(SessionRecords, PlayerIsWrittenWithAllElevenKeysInOrder) {
  // Empty texts, an empty list and zeros are written out and not left off. Comparing the text, and
  // not a parsed value, is what fixes the order of the keys.
  EXPECT_EQ(json::write_compact(Player{}),
            R"({"id":"","vexo_uuid":"","gamename":"","gametag":"","game_id":"","avatar_url":"",)"
            R"("roles":[],"level":0,"xp":0,"xp_into_level":0,"xp_for_next_level":0})");
  // Picks values that could be damaged in writing: a quote, a letter outside ASCII, a negative
  // level and the largest 64-bit integer.
  Player player{.id = "p\"1",
                .vexo_uuid = "u",
                .gamename = "Zo\xc3\xab",
                .gametag = "42",
                .game_id = "g",
                .avatar_url = "",
                .roles = {"a", "b"},
                .level = -1,
                .xp = 9223372036854775807,
                .xp_into_level = 2,
                .xp_for_next_level = 3};
  std::string written = json::write_compact(player);
  EXPECT_EQ(written,
            "{\"id\":\"p\\\"1\",\"vexo_uuid\":\"u\",\"gamename\":\"Zo\xc3\xab\",\"gametag\":\"42\","
            "\"game_id\":\"g\",\"avatar_url\":\"\",\"roles\":[\"a\",\"b\"],\"level\":-1,"
            "\"xp\":9223372036854775807,\"xp_into_level\":2,\"xp_for_next_level\":3}");
  // Reading the text back must give an equal player, so a key renamed only in the writer or only
  // in the reader is caught here.
  EXPECT_EQ(decoded<Player>(written), player);
}

}  // namespace
}  // namespace vexo::account
