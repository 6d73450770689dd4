/*
 * Sends requests to the local API's `/session` route through an `ApiRig`, with a fake service
 * answering the POST that creates a title session. The route takes its checks in a fixed order,
 * and only a request that passes them all reaches the service. A refusal or an unusable reply from
 * there comes back as a 502 and one warning line. The fixture's constructor installs a good reply,
 * which a test replaces by registering the same prefix again. Sign-in state and the service's
 * request log last for a whole test, so a count taken after a loop covers every case in it. The
 * last test calls `request_game_session` directly, without the route.
 */
#include "localapi/session_route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log.hpp"
#include "tests/localapi/api_rig.hpp"
#include "tests/support/test_loop.hpp"

#include <fmt/format.h>

namespace vexo::localapi {
namespace {

using test_support::ApiRig;
using test_support::body_of;
using test_support::kBearer;
using test_support::status_of;
using vexo::testkit::Reply;

account::Player kestrel() {
  account::Player p;
  p.id = "p-1";
  p.vexo_uuid = "u-1";
  p.gamename = "Kestrel";
  p.gametag = "A1B2";
  p.game_id = "Kestrel#A1B2";
  p.avatar_url = "https://cdn/a.png";
  p.roles = {"tester"};
  p.level = 7;
  return p;
}

// The message is pasted in without JSON escaping, so this suits only texts free of quotes,
// backslashes and control characters. Non-ASCII text such as "café" is expected in the reply as
// plain UTF-8, not as an escape.
std::string no_game_session(std::string_view message) {
  return std::string(R"({"error":"no_game_session","message":")") + std::string(message) + "\"}";
}

class SessionRoute : public ::testing::Test {
 protected:
  SessionRoute() {
    // This reply names tovu-blast, and a reply naming a title other than the one asked for is
    // refused, so a test that asks for a different title must install its own.
    rig_.service.on_prefix("POST", "/v1/titles/",
                           Reply::json(200, R"({"session_token":"gs-1","title_id":"tovu-blast"})"));
  }
  std::string get(std::string_view target, std::string_view headers = kBearer) {
    return rig_.exchange("GET", target, headers);
  }

  ApiRig rig_;
};

TEST_F(SessionRoute, ASignedInPlayerGetsTheServiceSessionAndTheirProfileOnly) {
  rig_.sign_in(kestrel());
  // The title decodes to a space, tovu-blast and a tab. The service must see it trimmed, and the
  // unknown `secret` key must not disturb the request.
  const auto reply = get("/session?title=%20tovu-blast%09&secret=x");
  EXPECT_EQ(status_of(reply), 200u);
  // The whole body is compared, so a further profile field such as `vexo_uuid`, `roles` or `level`
  // showing up here fails the test, as does the service's own `title_id`.
  EXPECT_EQ(body_of(reply),
            R"({"session_token":"gs-1","player":{"id":"p-1","gamename":"Kestrel","gametag":"A1B2",)"
            R"("game_id":"Kestrel#A1B2"}})");
  // This is the launcher's own token, sent to the service as the bearer below. A game must receive
  // only the session made for it.
  EXPECT_EQ(reply.find("st-launcher"), std::string::npos);

  const auto seen = rig_.service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/titles/tovu-blast/session");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer st-launcher");
  EXPECT_TRUE(seen[0].body.empty());

  // Over both protocols through curl, and a missing gametag as the empty text.
  auto player = kestrel();
  // With the tag cleared, `game_id` is still expected as Kestrel#A1B2: it is copied from the
  // player, not built from the name and the tag.
  player.gametag.clear();
  rig_.sign_in(player);
  for (const bool http2 : {false, true}) {
    const auto r = rig_.curl(http2, "GET", "/session?title=tovu-blast",
                             "-H 'Authorization: Bearer " + test_support::kSecret + "'");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"session_token":"gs-1","player":{"id":"p-1","gamename":"Kestrel","gametag":"",)"
                      R"("game_id":"Kestrel#A1B2"}})");
  }
}

// Several cases break more than one rule at once, and the status shows which check came first. A
// doubled title without a secret gives 400, not 401, so the query is parsed before the secret is
// looked at. A blank title while signed out gives 503, not 400, so the account is checked before
// the title.
TEST_F(SessionRoute, TheQueryThenTheSecretThenTheAccountThenTheTitle) {
  struct Case {
    const char* name;
    bool signed_in;
    std::string target;
    std::string headers;
    unsigned status;
    std::string body;
  };
  const std::string no_title =
      R"({"error":"no_title","message":"ask for a session for a game, e.g. /session?title=tovu-blast"})";
  const std::string no_session = R"({"error":"no_session","message":"nobody is signed in"})";
  // A blank title can be spelled in several ways: `+` decodes to a space, and `%20%E3%80%80` to a
  // space followed by the ideographic space U+3000, so trimming has to cover more than ASCII. Keys
  // and the word Bearer are matched with their case.
  const Case cases[] = {
      {"title twice, no secret", true, "/session?title=a&title=b", "", 400,
       "Failed to deserialize query string: duplicate field `title`"},
      {"secret in the query only", true, "/session?title=tovu-blast&secret=" + test_support::kSecret, "", 401,
       "unauthorised"},
      {"lower-case bearer", true, "/session?title=tovu-blast",
       "Authorization: bearer " + test_support::kSecret + "\r\n", 401, "unauthorised"},
      {"no query, signed out", false, "/session", kBearer, 503, no_session},
      {"blank title, signed out", false, "/session?title=+", kBearer, 503, no_session},
      {"no query, signed in", true, "/session", kBearer, 400, no_title},
      {"blank title, signed in", true, "/session?title=%20%E3%80%80", kBearer, 400, no_title},
      {"Title is another key", true, "/session?Title=tovu-blast", kBearer, 400, no_title},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sign-in state carries over from one case to the next, so each case sets it outright;
    // assigning an empty `AccountState` undoes an earlier sign-in.
    if (c.signed_in) {
      rig_.sign_in(kestrel());
    } else {
      *rig_.account->state.try_write().value() = account::AccountState{};
    }
    const auto reply = get(c.target, c.headers);
    EXPECT_EQ(status_of(reply), c.status);
    EXPECT_EQ(body_of(reply), c.body);
  }
  EXPECT_EQ(rig_.service.request_count(), 0u);
}

// A title that breaks the rule is answered with 502 like a refusal from the service, not with the
// 400 of a blank one, and the message quotes the decoded title. Only the exact names "." and ".."
// are refused for their dots; "..." passes.
TEST_F(SessionRoute, TitlesOutsideTheIdRuleNeverReachTheService) {
  rig_.sign_in(kestrel());
  struct Case {
    std::string query;
    std::string title;
  };
  const Case cases[] = {
      {"tovu+blast", "tovu blast"}, {".", "."}, {"..", ".."}, {"a%2Fb", "a/b"}, {"caf%C3%A9", "café"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto reply = get("/session?title=" + c.query);
    EXPECT_EQ(status_of(reply), 502u);
    EXPECT_EQ(body_of(reply), no_game_session(c.title + " is not a title id"));
  }
  EXPECT_EQ(rig_.service.request_count(), 0u);
  // This reply leaves out `title_id`, because the fixture's default would fail the title
  // comparison for both names below.
  rig_.service.on_prefix("POST", "/v1/titles/", Reply::json(200, R"({"session_token":"gs-1"})"));
  EXPECT_EQ(status_of(get("/session?title=...")), 200u);
  EXPECT_EQ(status_of(get("/session?title=A-z.0_9")), 200u);
}

TEST_F(SessionRoute, WhatTheServiceSaysBecomesTheMessageOfA502) {
  rig_.sign_in(kestrel());
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
  };
  // The 5 MiB of spaces sit before the closing brace, so the document is still valid JSON and its
  // size alone makes decoding fail.
  const std::string big(5 * 1024 * 1024, ' ');
  // A message from the service is passed on unchanged, whether it is the `message` field or the
  // first element of an array. When it is empty or cannot be read, the status picks the text: 401
  // and 404 have their own sentences, and 500 becomes "HTTP 500". A 2xx reply can fail too, on
  // decoding, on an empty token or on a title that differs only in case.
  const Case cases[] = {
      {"refusal with a message", Reply::json(403, R"({"message":"banned from tovu-blast","code":9})"),
       "banned from tovu-blast"},
      {"refusal in the array form", Reply::json(409, R"(["busy"])"), "busy"},
      {"401 without a message", Reply::json(401, R"({"message":""})"),
       "the launcher's own session has expired; sign in again"},
      {"404 without a message", Reply::json(404, ""), "this account has no access to tovu-blast"},
      {"500 that is not JSON", Reply::text(500, "<html>oops</html>"), "HTTP 500"},
      {"an empty 2xx body", Reply::json(200, ""), "decode the session for tovu-blast"},
      {"a body past the cap", Reply::json(200, R"({"session_token":"gs-1")" + big + "}"),
       "decode the session for tovu-blast"},
      {"an empty session token", Reply::json(200, R"({"session_token":"","title_id":"tovu-blast"})"),
       "the session service returned an empty session for tovu-blast"},
      {"another title", Reply::json(200, R"({"session_token":"gs-1","title_id":"Tovu-blast"})"),
       "asked for a session for tovu-blast and was given one for Tovu-blast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.service.on_prefix("POST", "/v1/titles/", c.reply);
    // A new capture for each case keeps the count of one line below from including the warnings of
    // earlier cases.
    log::Capture capture;
    const auto reply = get("/session?title=tovu-blast");
    EXPECT_EQ(status_of(reply), 502u);
    EXPECT_EQ(body_of(reply), no_game_session(c.message));
    const auto lines = capture.find("could not get a session for the game");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, log::target::localapi);
    EXPECT_EQ(lines[0].field("title"), "tovu-blast");
    EXPECT_EQ(lines[0].field("err"), c.message);
  }
  // The array form of the reply, without a title id.
  rig_.service.on_prefix("POST", "/v1/titles/", Reply::json(200, R"(["gs-2"])"));
  // In the array form the first element is the token. With no title id there is nothing to
  // compare, so the reply is accepted.
  EXPECT_TRUE(body_of(get("/session?title=tovu-blast")).starts_with(R"({"session_token":"gs-2","player":{)"));
}

TEST(RequestGameSession, NoReplyNamesTheServiceAndTheTitle) {
  testkit::TestLoop loop;
  std::uint16_t dead_port = 0;
  {
    // The port is read while the service is alive, and the service is gone at the end of the
    // block, so the request below goes to an address where nothing should be listening.
    vexo::testkit::FakeService gone;
    dead_port = gone.port();
  }
  auto client = std::make_shared<http::Client>(
      http::ClientOptions{.user_agent = "t", .timeout = {}, .connect_timeout = {}});
  const std::string base = fmt::format("http://127.0.0.1:{}", dead_port);
  testkit::RecordingSink events;
  account::Account account(events, client, "secrets", base);
  // A token without a player is enough here: the request gets as far as the network before it
  // fails.
  account.state.try_write().value()->session_token = "st-1";
  try {
    loop.run_pumped(request_game_session(account, "tovu-blast"));
    ADD_FAILURE() << "the request succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "ask " + base + " for a session for tovu-blast");
    // The outer message names the service and the title; the transport error that caused it must
    // stay beneath it in the chain.
    EXPECT_GT(e.chain().size(), 1u);
  }
  // Signed out between the two reads.
  account.state.try_write().value()->session_token.reset();
  try {
    // The address is still dead, so this message also shows that a missing token is noticed before
    // any connection is tried.
    loop.run_pumped(request_game_session(account, "tovu-blast"));
    ADD_FAILURE() << "the request succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "nobody is signed in");
  }
}

}  // namespace
}  // namespace vexo::localapi
