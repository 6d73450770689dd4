/*
 * Runs notice fetches against a loopback service and compares the serialized feed byte for byte,
 * so decoding, defaults and key order are checked together. A test scripts the reply for
 * /v1/notices, pumps the fetch to its end, then looks at the answer, the requests the service
 * recorded and the lines logged for the platform. The answer alone cannot tell failures apart,
 * since they all give the empty feed. The log does: a refusal or a missing answer leaves one Debug
 * line, while a 200 reply whose body cannot be read or decoded leaves none.
 */
#include "platform/notices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/feed_rig.hpp"

namespace vexo::platform {
namespace {

using test_support::FakeService;
using test_support::FeedRig;
using test_support::Reply;

// A valid feed without entries has these same bytes, so a test that must prove a reply was really
// decoded needs a body with at least one entry.
const std::string empty_feed = R"({"notices":[],"statuses":[]})";

// Returns only once the fetch has ended, so requests and log lines can be checked right after it.
// A reply that is held back until the test releases it would block here.
std::string fetched(FeedRig& rig) {
  return serialize_notices(rig.loop.run_pumped(fetch_notices(*rig.platform)));
}

// Each body comes as a 200 reply: the outcome is the exact answer, and no case writes a log line.
TEST(NoticesDecoding, EachBodyGivesItsFeedOrTheEmptyOneWithoutALogLine) {
  // The name only labels a failing case through SCOPED_TRACE; the other two members are input and
  // expected output.
  struct Case {
    std::string name;
    std::string body;
    std::string answer;  // the command's bytes; empty_feed for a discarded reply
  };
  // The keys stand in the order the serializer writes them, so the same text serves as input and
  // as expected output. A changed output order breaks the cases that use it.
  const std::string full_notice =
      R"({"id":"n1","title":"Maintenance","body":"Tonight","title_id":"t1","level":"alert",)"
      R"("from":"2026-01-01T00:00:00Z","until":"2026-01-02T00:00:00Z","created_at":"2025-12-31"})";
  // What an empty notice turns into: absent texts become "", absent time stamps become null. The
  // two are not interchangeable on input either, as a text given as null discards the reply.
  const std::string bare_notice =
      R"({"id":"","title":"","body":"","title_id":"","level":"","from":null,"until":null,"created_at":null})";
  // The same defaults for the four keys of a status.
  const std::string bare_status = R"({"title_id":"","state":"","message":"","updated_at":null})";
  // Decoding is strict about what it knows and lenient about what it does not: a second "id" in
  // one notice discards the reply, while an unknown "x" given twice is skipped. Values are not
  // converted, so an id of 7 is a failure and not "7". An array may stop early, and six values
  // leave until and created_at null, but a ninth value in a notice, a fifth in a status or a third
  // in the feed fails.
  const std::vector<Case> cases = {
      {"an empty object is a valid, empty feed", "{}", empty_feed},
      {"white space around the value", " \t\r\n{}\r\n\t ", empty_feed},
      {"every key of a notice", R"({"notices":[)" + full_notice + "]}",
       R"({"notices":[)" + full_notice + R"(],"statuses":[]})"},
      {"keys in another order come out in the documented order",
       R"({"statuses":[{"updated_at":"u","message":"m","state":"down","title_id":"t2"}],)"
       R"("notices":[{"level":"warning","id":"n2"}]})",
       R"({"notices":[{"id":"n2","title":"","body":"","title_id":"","level":"warning","from":null,)"
       R"("until":null,"created_at":null}],)"
       R"("statuses":[{"title_id":"t2","state":"down","message":"m","updated_at":"u"}]})"},
      {"missing keys take their defaults", R"({"notices":[{}],"statuses":[{}]})",
       R"({"notices":[)" + bare_notice + R"(],"statuses":[)" + bare_status + "]}"},
      {"a missing from and a null from are both null", R"({"notices":[{"id":"a"},{"id":"b","from":null}]})",
       R"({"notices":[{"id":"a","title":"","body":"","title_id":"","level":"","from":null,"until":null,)"
       R"("created_at":null},{"id":"b","title":"","body":"","title_id":"","level":"","from":null,)"
       R"("until":null,"created_at":null}],"statuses":[]})"},
      {"unknown keys are dropped everywhere",
       R"({"extra":{"a":[1,{"b":null}]},"notices":[{"id":"n","pinned":true}],)"
       R"("statuses":[{"state":"s","region":"eu"}],"more":null})",
       R"({"notices":[{"id":"n","title":"","body":"","title_id":"","level":"","from":null,"until":null,)"
       R"("created_at":null}],"statuses":[{"title_id":"","state":"s","message":"","updated_at":null}]})"},
      {"an unknown key given twice is skipped both times", R"({"x":1,"x":2})", empty_feed},
      {"texts kept as decoded, written in standard escaping",
       R"({"notices":[{"title":"caf\u00e9 \"x\"\n","body":"  padded  ","level":"ALERT"}]})",
       R"({"notices":[{"id":"","title":"café \"x\"\n","body":"  padded  ","title_id":"","level":"ALERT",)"
       R"("from":null,"until":null,"created_at":null}],"statuses":[]})"},
      {"the service's order",
       R"({"notices":[{"id":"3"},{"id":"1"},{"id":"2"}],)"
       R"("statuses":[{"title_id":"b"},{"title_id":"a"}]})",
       R"({"notices":[{"id":"3","title":"","body":"","title_id":"","level":"","from":null,"until":null,)"
       R"("created_at":null},{"id":"1","title":"","body":"","title_id":"","level":"","from":null,)"
       R"("until":null,"created_at":null},{"id":"2","title":"","body":"","title_id":"","level":"",)"
       R"("from":null,"until":null,"created_at":null}],"statuses":[{"title_id":"b","state":"",)"
       R"("message":"","updated_at":null},{"title_id":"a","state":"","message":"","updated_at":null}]})"},
      // Array forms: every record may be the list of its values in table order.
      {"a notice as an array, trailing values missing",
       R"({"notices":[["n1","Maintenance","Tonight","t1","alert","2026-01-01T00:00:00Z"]]})",
       R"({"notices":[{"id":"n1","title":"Maintenance","body":"Tonight","title_id":"t1","level":"alert",)"
       R"("from":"2026-01-01T00:00:00Z","until":null,"created_at":null}],"statuses":[]})"},
      {"a notice as an array of all eight values",
       R"({"notices":[["n1","Maintenance","Tonight","t1","alert","2026-01-01T00:00:00Z",)"
       R"("2026-01-02T00:00:00Z","2025-12-31"]]})",
       R"({"notices":[)" + full_notice + R"(],"statuses":[]})"},
      {"a status as an array", R"({"statuses":[["t1","down","Offline",null]]})",
       R"({"notices":[],"statuses":[{"title_id":"t1","state":"down","message":"Offline","updated_at":null}]})"},
      {"the feed as an array", R"([[{"id":"n"}],[["t"]]])",
       R"({"notices":[{"id":"n","title":"","body":"","title_id":"","level":"","from":null,"until":null,)"
       R"("created_at":null}],"statuses":[{"title_id":"t","state":"","message":"","updated_at":null}]})"},
      {"the feed as an empty array", "[]", empty_feed},
      {"a notice as an empty array", R"({"notices":[[]]})",
       R"({"notices":[)" + bare_notice + R"(],"statuses":[]})"},
      // Failures: the whole reply goes, never a partial feed.
      {"a notice array with a ninth value", R"({"notices":[["","","","","",null,null,null,null]]})",
       empty_feed},
      {"a status array with a fifth value", R"({"statuses":[["","","",null,""]]})", empty_feed},
      {"the feed array with a third value", "[[],[],[]]", empty_feed},
      {"two notices keys", R"({"notices":[],"notices":[]})", empty_feed},
      {"two statuses keys", R"({"statuses":[],"statuses":[]})", empty_feed},
      {"a key twice in a notice", R"({"notices":[{"id":"a","id":"b"}]})", empty_feed},
      {"a key twice in a later notice", R"({"notices":[{"id":"a"},{"level":"x","level":"y"}]})", empty_feed},
      {"a key twice in a status", R"({"statuses":[{"state":"a","state":"a"}]})", empty_feed},
      {"a notice whose id is a number", R"({"notices":[{"id":7}]})", empty_feed},
      {"a text that is null", R"({"statuses":[{"message":null}]})", empty_feed},
      {"a text that is a boolean", R"({"notices":[{"level":true}]})", empty_feed},
      {"a text that is an object", R"({"notices":[{"title":{}}]})", empty_feed},
      {"a time stamp that is a number", R"({"notices":[{"from":1767225600}]})", empty_feed},
      {"a time stamp that is a list", R"({"statuses":[{"updated_at":["x"]}]})", empty_feed},
      {"statuses null", R"({"statuses":null})", empty_feed},
      {"notices null", R"({"notices":null})", empty_feed},
      {"notices an object", R"({"notices":{}})", empty_feed},
      {"a notice that is a text", R"({"notices":["n1"]})", empty_feed},
      {"a notice that is null", R"({"notices":[null]})", empty_feed},
      {"the feed null", "null", empty_feed},
      {"the feed a text", R"("notices")", empty_feed},
      {"a good notice beside a bad one", R"({"notices":[{"id":"good"},{"id":1}]})", empty_feed},
      {"a good feed beside a bad status", R"({"notices":[{"id":"good"}],"statuses":[{"state":0}]})",
       empty_feed},
      {"anything after the value", R"({} x)", empty_feed},
      {"a second value", R"({}{})", empty_feed},
      {"a comma after the value", R"({},)", empty_feed},
      {"a trailing comma inside", R"({"notices":[],})", empty_feed},
      {"a comment", R"({} // done)", empty_feed},
      {"an empty body", "", empty_feed},
      {"white space only", " \n", empty_feed},
      {"a cut-off value", R"({"notices":[)", empty_feed},
      {"not JSON", "<html>maintenance</html>", empty_feed},
      {"single quotes", "{'notices':[]}", empty_feed},
      {"a bad escape", R"({"notices":[{"id":"\x"}]})", empty_feed},
  };
  // One rig serves the whole table, so whatever a case leaves in the log has to be removed before
  // the next one.
  FeedRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registering the route again replaces the reply of the case before.
    rig.service.on("GET", "/v1/notices", Reply::json(200, c.body));
    EXPECT_EQ(fetched(rig), c.answer);
    // Holds for the discarded bodies too: a reply that does not decode is dropped silently.
    EXPECT_TRUE(rig.platform_lines().empty());
    rig.log.clear();
  }
}

// The platform is built once, before anybody signs in, so the changing header shows that the
// session is looked up for each fetch and not kept from construction.
TEST(FetchNotices, GoesWithTheSessionTokenOnlyWhenSomebodyIsSignedIn) {
  FeedRig rig;
  // The feed has one notice so that the comparisons with empty_feed below fail if a reply was
  // refused or dropped.
  rig.service.on("GET", "/v1/notices", Reply::json(200, R"({"notices":[{"id":"n"}]})"));
  EXPECT_NE(fetched(rig), empty_feed);
  rig.sign_in("st-1");
  EXPECT_NE(fetched(rig), empty_feed);
  rig.sign_out();
  EXPECT_NE(fetched(rig), empty_feed);

  const auto seen = rig.requests_to("/v1/notices");
  // Asserted, not expected, because the checks below index the first three requests.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    // The target equals the bare path, so no query string is sent.
    EXPECT_EQ(request.target, "/v1/notices");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("User-Agent"), "vexo-launcher/26.815.83");
  }
  // The requests are in call order: signed out, signed in, signed out again. nullopt means that
  // the header is absent, which differs from a header with an empty value.
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer st-1");
  EXPECT_EQ(seen[2].header("Authorization"), std::nullopt);
}

// Any status here, whether an error or a redirect that leads nowhere, gives the empty feed and
// exactly one line naming the status.
TEST(FetchNotices, ARefusalIsNoNoticesWithItsStatus) {
  // The logged status is the number with its reason phrase; 599 has no standard phrase and gets a
  // placeholder instead.
  struct Case {
    unsigned status;
    std::string status_text;
  } cases[] = {{401, "401 Unauthorized"},          {404, "404 Not Found"},
               {503, "503 Service Unavailable"},   {500, "500 Internal Server Error"},
               {599, "599 <unknown status code>"}, {302, "302 Found"}};
  FeedRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The body would be a good feed: a refusal's body is never read (a 302 without a Location is
    // not followed).
    rig.service.on("GET", "/v1/notices", Reply::json(c.status, R"({"notices":[{"id":"n"}]})"));
    EXPECT_EQ(fetched(rig), empty_feed);
    const auto lines = rig.platform_lines();
    // Exactly one line per refusal, which also makes lines[0] valid below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Debug);
    EXPECT_EQ(lines[0].message, "no notices");
    EXPECT_EQ(lines[0].field("url"), rig.service.url("/v1/notices"));
    EXPECT_EQ(lines[0].field("status"), c.status_text);
    // A refusal fills status and leaves err out; err belongs to the case where no usable answer
    // came.
    EXPECT_EQ(lines[0].field("err"), std::nullopt);
    // Without this the next case would count two lines.
    rig.log.clear();
  }
}

// Covers three ways to get no answer: a head that comes too late, a refused connection and an
// address that cannot be parsed. All give the same message, with the cause in err.
TEST(FetchNotices, AServiceThatDoesNotAnswerIsLoggedWithTheClientsError) {
  FeedRig rig(http::Millis(1000));
  Reply late = Reply::json(200, "{}");
  // The head is due after 60 s but the rig's client gives up after 1 s, so the time-out is certain
  // to come first.
  late.head_delay = http::Millis(60'000);
  rig.service.on("GET", "/v1/notices", late);
  EXPECT_EQ(fetched(rig), empty_feed);
  auto lines = rig.platform_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].message, "the service did not answer for notices");
  EXPECT_EQ(lines[0].field("url"), rig.service.url("/v1/notices"));
  // Only the presence of an error is checked, since its wording comes from the client.
  EXPECT_NE(lines[0].field("err").value_or(""), "");

  // Nobody listening, and a base that does not parse.
  for (const std::string& base : {std::string("http://127.0.0.1:1"), std::string("http://[::1")}) {
    SCOPED_TRACE(base);
    rig.log.clear();
    // Shares the rig's loop, client and account and differs only in the base, so its lines land in
    // the same capture.
    Platform elsewhere(*rig.handle, rig.client, rig.account, base);
    EXPECT_EQ(serialize_notices(rig.loop.run_pumped(fetch_notices(elsewhere))), empty_feed);
    lines = rig.platform_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "the service did not answer for notices");
    // The logged url is the base with the path appended as it stands, even when the result does
    // not parse.
    EXPECT_EQ(lines[0].field("url"), base + "/v1/notices");
    const std::string err = lines[0].field("err").value_or("");
    EXPECT_NE(err, "");
    // The error has to fit on one log line, so a message with a line break in it fails.
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

// Here the 200 head has arrived and the trouble lies in the body. That separates these cases from
// a service that does not answer: the feed is empty as well, but nothing is logged.
TEST(FetchNotices, ABodyThatCannotBeReadInFullIsAnEmptyFeedWithoutALine) {
  const std::string feed = R"({"notices":[{"id":"n"}]})";
  Reply cut = Reply::json(200, feed);
  cut.close_after = 5;
  Reply stalled = Reply::json(200, feed);
  stalled.stall_after = 5;
  // The largest body taken, and one byte more.
  std::string padded = R"({"notices":[{"id":"n"}],"pad":")";
  // The text so far has 31 characters and the closing quote and brace add 2, so max_notices_body -
  // 33 letters bring the total to exactly the limit. The key "pad" is unknown to the decoder and
  // skipped, which leaves the notice intact.
  padded += std::string(max_notices_body - padded.size() - 2, 'p') + "\"}";
  ASSERT_EQ(padded.size(), max_notices_body);
  std::string too_large = padded;
  // Inserted before the closing quote and brace, so the body is still valid JSON and only its size
  // can be the reason for dropping it.
  too_large.insert(too_large.size() - 2, "p");
  Reply chunked_too_large = Reply::json(200, too_large);
  // A chunked reply announces no length, so the limit has to be enforced on the bytes as they
  // arrive.
  chunked_too_large.chunked = true;
  chunked_too_large.piece_size = 1 << 16;
  struct Case {
    std::string name;
    Reply reply;
    bool kept;
    // Only the stalled case shortens this, to keep the wait for its time-out brief.
    http::Millis timeout = http::Millis(10'000);
  };
  const std::vector<Case> cases = {
      {"cut short", cut, false},
      {"stalled past the time-out", stalled, false, http::Millis(500)},
      {"the largest body", Reply::json(200, padded), true},
      {"one byte too large", Reply::json(200, too_large), false},
      {"one byte too large, without a length", chunked_too_large, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig per case, because the client's time-out is fixed when it is built.
    FeedRig rig(c.timeout);
    rig.service.on("GET", "/v1/notices", c.reply);
    EXPECT_EQ(fetched(rig),
              c.kept ? R"({"notices":[{"id":"n","title":"","body":"","title_id":"","level":"","from":null,)"
                       R"("until":null,"created_at":null}],"statuses":[]})"
                     : empty_feed);
    EXPECT_TRUE(rig.platform_lines().empty());
  }
}

// The session token is for the service alone: a redirect to another host or port is not followed
// while it rides along, and fails like a service that did not answer.
TEST(FetchNotices, WithTheTokenARedirectElsewhereIsNotFollowed) {
  FeedRig rig;
  // Runs on the same machine under its own port, and a different port is enough to count as
  // elsewhere.
  FakeService other;
  const std::string feed = R"({"statuses":[{"title_id":"t"}]})";
  const std::string answer =
      R"({"notices":[],"statuses":[{"title_id":"t","state":"","message":"","updated_at":null}]})";
  other.on("GET", "/v1/notices", Reply::json(200, feed));
  rig.service.on("GET", "/v1/moved", Reply::json(200, feed));

  rig.sign_in("st-1");
  rig.service.on("GET", "/v1/notices", Reply::redirect(302, other.url("/v1/notices")));
  EXPECT_EQ(fetched(rig), empty_feed);
  // Shows that the redirect was not followed at all, rather than followed and its answer thrown
  // away.
  EXPECT_EQ(other.request_count(), 0u);
  auto lines = rig.platform_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "the service did not answer for notices");
  EXPECT_EQ(lines[0].field("err"),
            "the reply redirects to another host or port, which this request does not follow");

  // On the service itself the token goes along.
  rig.log.clear();
  // A location without a host stays on the same host and port, so it is followed even with the
  // token.
  rig.service.on("GET", "/v1/notices", Reply::redirect(307, "/v1/moved"));
  EXPECT_EQ(fetched(rig), answer);
  EXPECT_EQ(rig.requests_to("/v1/moved").back().header("Authorization"), "Bearer st-1");
  EXPECT_TRUE(rig.platform_lines().empty());

  // Without a token there is nothing to keep from another host.
  rig.sign_out();
  rig.service.on("GET", "/v1/notices", Reply::redirect(302, other.url("/v1/notices")));
  // The account is signed out but the redirect is the same as in the first part, so the token
  // alone decides whether it is followed.
  EXPECT_EQ(fetched(rig), answer);
  // Exactly one, as the signed-in attempt above never reached this service.
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

// A second fetch must start and end while the first still waits for its reply; if calls were
// queued behind each other, the second would not get through.
TEST(FetchNotices, CallsRunSideBySide) {
  FeedRig rig;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  Reply held = Reply::json(200, R"({"notices":[{"id":"held"}]})");
  // The service keeps this reply back until the flag turns true.
  held.hold = hold;
  // One script for both calls: the first request is held, every later one answered at once.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // fetch_add returns the count before adding: the first request sees 0 and gets the held reply,
  // the second sees 1 and gets the empty object.
  rig.service.on("GET", "/v1/notices", [held, calls](const test_support::RecordedRequest&) {
    return calls->fetch_add(1) == 0 ? held : Reply::json(200, "{}");
  });
  auto first = rig.loop.start_pending(fetch_notices(*rig.platform));
  // The first request must have reached the service before the second call starts. Otherwise the
  // second could draw the held reply, which is released only further down.
  rig.service.wait_for_requests(1);
  EXPECT_EQ(fetched(rig), empty_feed);
  // The second call is done by now, so the first being unfinished proves that they overlapped.
  EXPECT_FALSE(first->finished);
  // Has to come before the pumping below, which waits for the first call to end.
  hold->store(true);
  rig.loop.pump_until([&] { return first->finished; });
  // The held reply still arrives whole and belongs to the first call, untouched by the empty feed
  // the second one got.
  EXPECT_EQ(first->get().notices.at(0).id, "held");
}

}  // namespace
}  // namespace vexo::platform
