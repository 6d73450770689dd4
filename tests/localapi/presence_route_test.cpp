/*
 * Tests PUT /presence, by which a running game tells the launcher what its player is doing.
 * Requests go through a rig that holds the stored activity, the config and a gateway whose
 * outgoing frames can be read back. Together the tests pin the order of refusals: content type
 * (415), a missing secret when there is a body, size and JSON of the body (413, 400, 422), an
 * empty title (400), and a game that is not running (409). A request that passes them stores the
 * activity and queues a frame for the gateway.
 */
#include "localapi/presence_route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log.hpp"
#include "tests/localapi/api_rig.hpp"

namespace vexo::localapi {
namespace {

using test_support::ApiRig;
using test_support::body_of;
using test_support::kBearer;
using test_support::status_of;

// Ends with its own CRLF, so header lines can be joined by plain concatenation, as in kJson +
// kBearer.
const std::string kJson = "Content-Type: application/json\r\n";
const std::string kOk = R"({"status":"ok"})";
const std::string kNotPlaying =
    R"({"error":"not_playing","message":"this launcher is not running that game"})";
const std::string kNoTitle =
    R"({"error":"no_title","message":"say which game this is: {\"title\": \"…\", \"activity\": {…}}"})";
// Opens the 400 replies, for text that cannot be read as one JSON value; kFit opens the 422
// replies, for readable JSON of the wrong shape. The tests append the detail and its line and
// column.
const std::string kParse = "Failed to parse the request body as JSON: ";
const std::string kFit = "Failed to deserialize the JSON body into the target type: ";

class PresenceRoute : public ::testing::Test {
 protected:
  // Adds no secret of its own: a test sends one by including kBearer, and tests a refusal by
  // leaving it out.
  std::string put(std::string_view headers, std::string_view body) {
    return rig_.exchange("PUT", "/presence", headers, body);
  }
  // Empties the queue, so a second call returns just the frames that came after the first. It
  // stops at the first empty try_next(), so a frame has to be queued by the time the reply is
  // back. Tests that use it call connect_gateway() first.
  std::vector<std::string> gateway_texts() {
    std::vector<std::string> texts;
    while (auto text = rig_.gateway->try_next()) texts.push_back(*text);
    return texts;
  }

  ApiRig rig_;
};

TEST_F(PresenceRoute, TheContentTypeIsCheckedBeforeTheBodyAndTheSecret) {
  struct Case {
    std::string content_type;
    unsigned status;
  };
  // No game is played in this test, so 409 is the sign that a content type was accepted and the
  // request got as far as the title check. Letter case and parameters do not matter, and a +json
  // suffix counts as JSON, but application/jsonx does not.
  const Case cases[] = {
      {"", 415},
      {"Content-Type: text/json\r\n", 415},
      {"Content-Type: text/plain\r\n", 415},
      {"Content-Type: application/jsonx\r\n", 415},
      {"Content-Type: Application/JSON; charset=UTF-8\r\n", 409},
      {"Content-Type: application/vnd.tovu.presence+json\r\n", 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    const auto reply = put(c.content_type + kBearer, R"({"title":"tovu-blast"})");
    EXPECT_EQ(status_of(reply), c.status);
    if (c.status == 415) {
      EXPECT_EQ(body_of(reply), "Expected request with `Content-Type: application/json`");
      // Without any secret the refusal is the same.
      EXPECT_EQ(body_of(put(c.content_type, R"({"title":"tovu-blast"})")),
                "Expected request with `Content-Type: application/json`");
    }
  }
}

TEST_F(PresenceRoute, TheBodyLimitIsTwoMebibytes) {
  rig_.play("tovu-blast");
  const std::string head = R"({"title":"tovu-blast"})";
  // The object takes 22 bytes, so 2,097,130 spaces fill it up to exactly 2 MiB. White space after
  // a JSON value is allowed, so the padded body still parses and the size alone is tested.
  std::string largest = head + std::string(2 * 1024 * 1024 - head.size(), ' ');
  ASSERT_EQ(largest.size(), 2'097'152u);
  auto reply = put(kJson + kBearer, largest);
  EXPECT_EQ(status_of(reply), 200u) << reply.substr(0, 300);
  EXPECT_EQ(body_of(reply), kOk);

  // One byte over the limit is enough for the refusal, though the JSON in it is the same.
  reply = put(kJson + kBearer, largest + " ");
  EXPECT_EQ(status_of(reply), 413u);
  EXPECT_EQ(body_of(reply), "Failed to buffer the request body: length limit exceeded");
}

TEST_F(PresenceRoute, BodiesThatAreNotOneJsonValueOrDoNotFitAreRefusedWithTheirPlace) {
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
  };
  // Columns count from 1 and, for a value of the wrong type, point at its last character: in
  // {"activity":{"mode":5}} the 5 is the 21st. An empty body gives column 0. A duplicate key is
  // reported at the colon after it. The array form takes title and activity by position, so a
  // third element is trailing text, found at its comma in column 17. A leading byte order mark is
  // not skipped. Errors inside the body name the path to the field, with [1] for array elements.
  const Case cases[] = {
      {"", 400, kParse + "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", 400, kParse + "expected value at line 1 column 1"},
      {R"({"title":"tovu-blast"} x)", 400, kParse + "trailing characters at line 1 column 24"},
      {R"(["tovu-blast",{},3])", 400, kParse + "trailing characters at line 1 column 17"},
      {R"({"title":"tovu-blast")", 400, kParse + "EOF while parsing an object at line 1 column 21"},
      {"null", 422, kFit + "invalid type: null, expected struct PresenceBody at line 1 column 4"},
      {R"({"title":"a","title":"b"})", 422, kFit + "duplicate field `title` at line 1 column 21"},
      {R"({"activity":{"mode":"a","mode":"b"}})", 422,
       kFit + "activity: duplicate field `mode` at line 1 column 31"},
      {R"({"activity":{"mode":5}})", 422,
       kFit + "activity.mode: invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"activity":{"party":{"size":-1}}})", 422,
       kFit + "activity.party.size: invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"activity":{"party":{"actions":"join"}}})", 422,
       kFit +
           "activity.party.actions: invalid type: string \"join\", expected a sequence at line 1 column 38"},
      {R"({"activity":{"party":{"actions":["join",7]}}})", 422,
       kFit + "activity.party.actions[1]: invalid type: integer `7`, expected a string at line 1 column 41"},
      {R"({"title":"tovu-blast","activity":null})", 422,
       kFit + "activity: invalid type: null, expected struct Activity at line 1 column 37"},
      {R"(["tovu-blast",{"mode":1}])", 422,
       kFit + "[1].mode: invalid type: integer `1`, expected a string at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The body's refusal comes before the handler's own secret check.
    const auto reply = put(kJson + kBearer, c.body);
    EXPECT_EQ(status_of(reply), c.status);
    EXPECT_EQ(body_of(reply), c.text);
  }
}

TEST_F(PresenceRoute, WithoutTheSecretABodyIsNeverRead) {
  // Decided on the head: whatever the body, the refusal is the secret's.
  for (const std::string body : {R"({"title":"tovu-blast"} x)", "null", R"({"activity":{"mode":5}})"}) {
    SCOPED_TRACE(body);
    const auto reply = put(kJson, body);
    EXPECT_EQ(status_of(reply), 401u);
    EXPECT_EQ(body_of(reply), "unauthorised");
  }
  // An empty body has nothing to read; it is refused as the route reads it.
  EXPECT_EQ(body_of(put(kJson, "")), kParse + "EOF while parsing a value at line 1 column 0");
}

TEST_F(PresenceRoute, AnUnknownKeyIsSkippedWhateverItsValue) {
  rig_.play("tovu-blast");
  // As doubles, 1e999999999999 and 1e400 overflow, and the long integer does not fit 64 bits. A
  // key that no field takes must not fail for that, at the top level or inside the activity.
  for (const std::string value : {"1e999999999999", "-1e999999999999", "1.5e-999999999999",
                                  "123456789012345678901234567890", R"([1e400,{"a":-1e400}])"}) {
    SCOPED_TRACE(value);
    auto reply = put(kJson + kBearer, R"({"title":"tovu-blast","x":)" + value + "}");
    EXPECT_EQ(body_of(reply), kOk);
    reply = put(kJson + kBearer, R"({"title":"tovu-blast","activity":{"x":)" + value + "}}");
    EXPECT_EQ(body_of(reply), kOk);
  }
  // A field that takes the number still reads it whole.
  const auto reply = put(kJson + kBearer, R"({"activity":{"party":{"size":1e999999999999}}})");
  EXPECT_EQ(status_of(reply), 400u);
  EXPECT_EQ(body_of(reply), kParse + "activity.party.size: number out of range at line 1 column 43");
}

TEST_F(PresenceRoute, UnknownKeysAreSkippedHoweverDeepTheyNest) {
  rig_.play("tovu-blast");
  // A million opening and a million closing brackets, plus 27 other bytes, stay below the 2 MiB
  // limit, so the parser does get to see them. A skipper that called itself for each level would
  // need a million nested calls.
  const std::size_t depth = 1'000'000;
  std::string nested =
      R"({"Title":"tovu-blast","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  ASSERT_LE(nested.size(), 2'097'152u);
  // "Title" names no field, so the title stays empty.
  auto reply = put(kJson + kBearer, nested);
  EXPECT_EQ(status_of(reply), 400u);
  EXPECT_EQ(body_of(reply), kNoTitle);

  // The text before the brackets is 26 bytes long, so the input ends at column 2000026, where the
  // missing end of the list is reported.
  std::string unclosed = R"({"title":"tovu-blast","x":)" + std::string(2'000'000, '[');
  reply = put(kJson + kBearer, unclosed);
  EXPECT_EQ(status_of(reply), 400u);
  EXPECT_EQ(body_of(reply), kParse + "x: EOF while parsing a list at line 1 column 2000026");

  std::string deep_object = R"({"title":"tovu-blast","activity":{"x":)";
  // Each round opens an object and a list, so the value nests 600 levels deep, this time under an
  // unknown key of the activity.
  for (int i = 0; i < 300; ++i) deep_object += R"({"a":[)";
  for (int i = 0; i < 300; ++i) deep_object += "]}";
  deep_object += "}}";
  reply = put(kJson + kBearer, deep_object);
  EXPECT_EQ(body_of(reply), kOk);
}

TEST_F(PresenceRoute, TheSecretComesAfterTheBodyAndOnlyFromTheHeader) {
  rig_.play("tovu-blast");
  const std::string refused = "unauthorised";
  // With the secret the first two bodies are refused for their title, as the end of this test
  // shows. Here they get 401, so the secret is checked before the title is looked at.
  for (const std::string body : {"{}", R"({"title":"   "})", R"({"title":"tovu-blast"})"}) {
    SCOPED_TRACE(body);
    auto reply = put(kJson, body);
    EXPECT_EQ(status_of(reply), 401u);
    EXPECT_EQ(body_of(reply), refused);
    // The scheme name is compared with its case: "bearer" does not pass, even with the right
    // secret.
    reply = put(kJson + "Authorization: bearer " + test_support::kSecret + "\r\n", body);
    EXPECT_EQ(body_of(reply), refused);
  }
  // A secret in the query does not count on this route, and the refused request must leave the
  // stored activity untouched although the game is running.
  auto reply =
      rig_.exchange("PUT", "/presence?secret=" + test_support::kSecret, kJson, R"({"title":"tovu-blast"})");
  EXPECT_EQ(status_of(reply), 401u);
  EXPECT_EQ(rig_.stored_activity(), social::Activity{});

  // A title that is missing or holds nothing but white space counts as none. The last body is the
  // array form with its second element left out, which is allowed.
  for (const std::string body : {"{}", R"({"title":"   "})", "[\" \\n\"]"}) {
    SCOPED_TRACE(body);
    reply = put(kJson + kBearer, body);
    EXPECT_EQ(status_of(reply), 400u);
    EXPECT_EQ(body_of(reply), kNoTitle);
  }
}

TEST_F(PresenceRoute, OnlyTheGameBeingPlayedSetsTheActivityAndItsFrameGoesOut) {
  rig_.connect_gateway();
  const std::string ranked = R"({"mode":"Ranked","party":{"id":"p1","size":2,"max":4,"actions":["join"]}})";

  // No game runs: every title is refused.
  auto reply = put(kJson + kBearer, R"({"title":"tovu-blast","activity":)" + ranked + "}");
  EXPECT_EQ(status_of(reply), 409u);
  EXPECT_EQ(body_of(reply), kNotPlaying);

  rig_.play("tovu-blast");
  // White space around the title is trimmed before it is compared, and the frame below carries the
  // trimmed title.
  reply = put(kJson + kBearer, R"({"title":" tovu-blast\n","activity":)" + ranked + "}");
  EXPECT_EQ(status_of(reply), 200u);
  EXPECT_EQ(body_of(reply), kOk);
  EXPECT_EQ(rig_.stored_activity().mode, "Ranked");
  // Expecting exactly one frame also shows that neither the refused request nor play() queued one
  // before it.
  EXPECT_EQ(gateway_texts(),
            std::vector<std::string>{
                R"({"activity":{"mode":"Ranked","party":{"actions":["join"],"id":"p1","max":4,"size":2}},)"
                R"("title":"tovu-blast","type":"presence"})"});

  // Case counts; the stored activity stays.
  reply = put(kJson + kBearer, R"({"title":"Tovu-blast","activity":{"mode":"Casual"}})");
  EXPECT_EQ(body_of(reply), kNotPlaying);
  EXPECT_EQ(rig_.stored_activity().mode, "Ranked");
  EXPECT_TRUE(gateway_texts().empty());

  // An empty activity clears it; the array form reads like the object form.
  reply = put(kJson + kBearer, R"(["tovu-blast",{"progress":null,"party":null}])");
  EXPECT_EQ(body_of(reply), kOk);
  EXPECT_EQ(rig_.stored_activity(), social::Activity{});
  EXPECT_EQ(gateway_texts(),
            std::vector<std::string>{R"({"activity":{},"title":"tovu-blast","type":"presence"})"});
}

TEST_F(PresenceRoute, WithSharingOffTheActivityIsKeptButNotSent) {
  rig_.connect_gateway();
  rig_.play("tovu-blast");
  // The handle from try_write() is a temporary and is gone at the end of this statement, before
  // the request is made.
  rig_.config->try_write().value()->share_presence = false;
  const auto reply = put(kJson + kBearer, R"({"title":"tovu-blast","activity":{"mode":"Ranked"}})");
  EXPECT_EQ(body_of(reply), kOk);
  EXPECT_EQ(rig_.stored_activity().mode, "Ranked");
  // A frame still goes out, but with an empty activity and an empty title, so it gives away
  // neither the mode nor the game.
  EXPECT_EQ(gateway_texts(), std::vector<std::string>{R"({"activity":{},"title":"","type":"presence"})"});
}

TEST_F(PresenceRoute, CurlOverBothProtocolsAndNoLogLine) {
  log::Capture capture;
  rig_.play("tovu-blast");
  const std::string args =
      "-H 'Content-Type: application/json' -H 'Authorization: Bearer " + test_support::kSecret + "'";
  // Both rounds share one rig, so the second finds the activity stored by the first; the replies
  // have to be the same over either protocol.
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "h2c" : "HTTP/1.1");
    auto reply =
        rig_.curl(http2, "PUT", "/presence", args, R"({"title":"tovu-blast","activity":{"state":"Lobby"}})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOk);
    reply = rig_.curl(http2, "PUT", "/presence", "-H 'Content-Type: text/plain'", "{}");
    EXPECT_EQ(reply.status, 415);
    reply = rig_.curl(http2, "PUT", "/presence", args, R"({"title":"other"})");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, kNotPlaying);
    reply = rig_.curl(http2, "GET", "/presence", "", std::nullopt);
    EXPECT_EQ(reply.status, 405);
  }
  // The refused PUT for "other" came after the accepted one in both rounds and has not replaced
  // its activity.
  EXPECT_EQ(rig_.stored_activity().state, "Lobby");
  // Covers refusals as well as successes: neither may leave a line under the local API's target.
  for (const auto& e : capture.events()) EXPECT_NE(e.target, log::target::localapi) << e.message;
}

}  // namespace
}  // namespace vexo::localapi
