/*
 * Checks how `request_channel_pointer` turns one HTTP answer into one of three results. A readable
 * success gives the JSON document, an empty optional sends the caller on to the content network,
 * and anything else is thrown as an `Error`, of kind Missing for a 404 that does not mention an
 * unknown title. A test sets the reply with `answer`, then calls `ask` for a result or `failure`
 * for the error. The log capture tells apart fallbacks that are logged from those that stay
 * silent.
 */
#include "platform/channel_request.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"

#include <fmt/format.h>

namespace vexo::platform {
namespace {

namespace asio = boost::asio;
using testkit::run_alone;
using vexo::testkit::FakeService;
using vexo::testkit::Reply;

class ChannelRequest : public ::testing::Test {
 protected:
  // Runs the coroutine to its end, so the result is ready on return. An empty optional means that
  // the service settled nothing, which differs from a JSON null.
  std::optional<nlohmann::json> ask(std::string title = "t1", std::string channel = "stable",
                                    std::optional<std::string> token = std::nullopt) {
    return run_alone(request_channel_pointer(client, service.base_url(), std::move(title), std::move(channel),
                                             std::move(token)));
  }
  // Hands back the thrown error for inspection. If the request succeeds, the test is marked as
  // failed and a placeholder error is returned, so the caller's comparisons fail as well instead
  // of having nothing to look at.
  Error failure(std::string title = "t1", std::string channel = "stable") {
    try {
      auto answer = ask(std::move(title), std::move(channel));
      ADD_FAILURE() << "the request gave " << (answer ? answer->dump() : "nothing");
    } catch (const Error& e) {
      return e;
    }
    return Error("no error");
  }
  // Fits only the default title and channel; other names need a route of their own. A later call
  // replaces the earlier reply. The `platform` query is not part of the match.
  void answer(Reply reply) { service.on("GET", "/v1/titles/t1/channels/stable", std::move(reply)); }

  FakeService service;
  http::Client client{
      http::ClientOptions{.user_agent = "vexo-launcher/test", .timeout = {}, .connect_timeout = {}}};
  log::Capture capture;
};

TEST_F(ChannelRequest, AsksOnceWithThePlatformAndTheBearerOnlyWhenSignedIn) {
  answer(Reply::json(200, R"({"version":"1.0"})"));
  ask();
  ask("t1", "stable", "tok-1");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/titles/t1/channels/stable?platform=linux%2Fx86_64");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-1");
}

TEST_F(ChannelRequest, TitleAndChannelAreOneEncodedSegmentEach) {
  // A prefix route is needed because these names produce a path that the fixture's fixed route
  // does not match.
  service.on_prefix("GET", "/v1/titles/", Reply::json(200, "{}"));
  // Once its slashes are encoded, the ".." in the title is plain text inside one segment. An
  // unencoded `?` or `#` in the channel would end the path and start the query or the fragment.
  ask("a b/../c", "be?ta#1");
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].target,
            "/v1/titles/a%20b%2F..%2Fc/channels/be%3Fta%231?platform=linux%2Fx86_64");
}

// Percent-encoding cannot rescue these names: an empty one leaves no segment, and dots are not
// changed by it, so "." and ".." would still be read as steps in the path. Both positions are
// tried, and the count at the end covers all the refusals.
TEST_F(ChannelRequest, NamesThatCannotBeOneSegmentAreRefusedBeforeSending) {
  for (const char* name : {"", ".", ".."}) {
    EXPECT_EQ(failure(name, "stable").text(),
              fmt::format("\"{}\" cannot be used as one segment of a URL path", name));
    EXPECT_EQ(failure("t1", name).text(),
              fmt::format("\"{}\" cannot be used as one segment of a URL path", name));
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ChannelRequest, SuccessIsTheDocumentWithTheLastOfRepeatedKeys) {
  answer(Reply::json(200, R"({"version":"1.0","version":"2.0","extra":[1,{"a":null}]})"));
  EXPECT_EQ(ask(), nlohmann::json::parse(R"({"version":"2.0","extra":[1,{"a":null}]})"));
  answer(Reply::json(201, "null"));
  // The optional holds a JSON null here. An empty optional would compare unequal, so a null
  // document is a real answer and not a fallback.
  EXPECT_EQ(ask(), nlohmann::json(nullptr));
}

// An unreadable success is an error, not a reason to fall back. Columns count from one:
// `{"version":` ends at column 11, and in `{} {}` the second document begins at column 4. The key
// being read is put before the message.
TEST_F(ChannelRequest, SuccessWithoutAJsonBodyFails) {
  answer(Reply::json(200, ""));
  EXPECT_EQ(failure().text(), "EOF while parsing a value at line 1 column 0");
  answer(Reply::text(200, "{\"version\":"));
  EXPECT_EQ(failure().text(), "version: EOF while parsing a value at line 1 column 11");
  answer(Reply::json(200, "{} {}"));
  EXPECT_EQ(failure().text(), "trailing characters at line 1 column 4");
}

// Each of these statuses gives an empty optional and one debug line, whatever message the body
// carries. The logged URL leaves out the `platform` query that the request itself has.
TEST_F(ChannelRequest, StatusesThatSendTheReadToTheContentNetwork) {
  for (unsigned status : {401u, 403u, 500u, 503u, 302u}) {
    capture.clear();
    answer(Reply::json(status, R"({"message":"nothing has been published"})"));
    EXPECT_FALSE(ask()) << status;
    auto events = capture.find("the service could not answer for the channel pointer", log::target::platform);
    ASSERT_EQ(events.size(), 1u) << status;
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].field("url"), service.url("/v1/titles/t1/channels/stable"));
    EXPECT_EQ(events[0].field("status"), std::to_string(status));
  }
}

TEST_F(ChannelRequest, NoAnswerSendsTheReadToTheContentNetwork) {
  std::string base;
  {
    FakeService gone;
    // The address is copied while the service still exists; the request is made after the block
    // has ended it.
    base = gone.base_url();
  }
  EXPECT_FALSE(run_alone(request_channel_pointer(client, base, "t1", "stable", std::nullopt)));
  auto events = capture.find("the service did not answer for the channel pointer", log::target::platform);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].field("url"), base + "/v1/titles/t1/channels/stable");
  // The wording comes from the layers below, so only its presence is checked. A missing reply and
  // an unhelpful status have separate log lines, and exactly one of them may appear.
  EXPECT_FALSE(events[0].field("err").value_or("").empty());
  EXPECT_TRUE(capture.find("the service could not answer for the channel pointer").empty());
}

// The words are searched for in the raw body, so a field, a sentence, an array or plain text will
// do. The capture is not cleared between bodies, so the final check covers all four.
TEST_F(ChannelRequest, UnknownTitleAnywhereInA404SendsTheReadOnWithoutALogLine) {
  for (const char* body : {R"({"error":"unknown_title"})", R"({"message":"this is an unknown_title here"})",
                           "unknown_title", R"(["unknown_title"])"}) {
    answer(Reply::json(404, body));
    EXPECT_FALSE(ask()) << body;
  }
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(ChannelRequest, Other404sAreMissingWithTheServiceMessageOrNothingPublished) {
  struct Case {
    const char* body;
    const char* text;
  };
  // The first part is the service's message, or a sentence naming the channel when the message is
  // missing, empty, not a string or unreadable. UNKNOWN_TITLE in capitals is an ordinary message,
  // so the search for an unknown title depends on case. A chain of one means that no underlying
  // cause is attached.
  for (const Case& c : {
           Case{R"({"message":"stable is closed","code":7})", "stable is closed is not in the bucket"},
           Case{R"(["beta only"])", "beta only is not in the bucket"},
           Case{R"({"message":"UNKNOWN_TITLE"})", "UNKNOWN_TITLE is not in the bucket"},
           Case{"", "nothing has been published on stable is not in the bucket"},
           Case{"not json", "nothing has been published on stable is not in the bucket"},
           Case{R"({"message":""})", "nothing has been published on stable is not in the bucket"},
           Case{R"({"code":7})", "nothing has been published on stable is not in the bucket"},
           Case{R"({"message":5})", "nothing has been published on stable is not in the bucket"},
       }) {
    answer(Reply::json(404, c.body));
    Error e = failure();
    EXPECT_EQ(e.text(), c.text) << c.body;
    EXPECT_TRUE(e.is(ErrorKind::Missing)) << c.body;
    EXPECT_EQ(e.chain().size(), 1u) << c.body;
  }
}

// The status has already arrived when the body breaks off, so it still decides the result. A cut
// 200 throws an error that is not Missing, where no reply at all would fall back and log. A cut
// 404 is still Missing, but its message is lost and the default sentence takes its place.
TEST_F(ChannelRequest, ABodyCutOffAfterTheHeadIsNoMissingAnswer) {
  Reply cut = Reply::json(200, R"({"version":"1.0","manifest":"m.json"})");
  cut.close_after = 5;
  answer(cut);
  Error e = failure();
  EXPECT_FALSE(e.is(ErrorKind::Missing));
  EXPECT_TRUE(capture.events().empty());

  Reply cut_refusal = Reply::json(404, R"({"message":"stable is closed"})");
  cut_refusal.close_after = 5;
  answer(cut_refusal);
  EXPECT_EQ(failure().text(), "nothing has been published on stable is not in the bucket");
}

TEST_F(ChannelRequest, AnOversizedAnswerIsRefused) {
  // The text around the filler adds 17 bytes, so the body is 4194321 bytes against a limit of
  // 4194304. It is valid JSON, so only its size can be the reason for the refusal.
  answer(
      Reply::json(200, fmt::format(R"({{"updated_at":"{}"}})", std::string(max_channel_pointer_body, 'x'))));
  EXPECT_EQ(failure().text(), "the answer is larger than 4194304 bytes");
  EXPECT_TRUE(capture.events().empty());
  // One byte over the limit is enough. For a 404 the size is not reported; the body counts as
  // having no message.
  Reply refusal = Reply::json(404, std::string(max_channel_pointer_body + 1, ' '));
  answer(refusal);
  EXPECT_EQ(failure().text(), "nothing has been published on stable is not in the bucket");
}

}  // namespace
}  // namespace vexo::platform
