/*
 * Sends the session requests to a local fake service and checks both directions: the method, path,
 * headers and body that arrive, and the record or error that each reply turns into. A 2xx body
 * either decodes into a record or gives a decode error naming the address, while a refusing status
 * gives the service's message and an Http tag. Connection failures are compared with those of the
 * bare client, because they must pass through unchanged. Tests register a route's reply before
 * making the call, and the table tests register it anew for each case.
 */
#include "account/session_client.hpp"
#include "account/session_requests.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::account {
namespace {

namespace asio = boost::asio;
using testkit::failure_of;
using testkit::run_alone;
using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

constexpr std::string_view user_agent = "vexo-launcher/26.815.83";

class SessionClient : public ::testing::Test {
 protected:
  FakeService service;
  http::Client client{
      http::ClientOptions{.user_agent = std::string(user_agent), .timeout = {}, .connect_timeout = {}}};

  void expect_post(const RecordedRequest& seen, std::string_view path, std::string_view body) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, path);
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), std::string(user_agent));
    // Tokens travel in the JSON body, so no request may carry an Authorization header.
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
  }
};

TEST_F(SessionClient, SendsEachRouteItsBody) {
  service.on("POST", "/v1/auth/login", Reply::json(200, R"({"login_id":"l1","poll_secret":"s1"})"));
  service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));
  service.on("POST", "/v1/auth/refresh", Reply::json(200, R"({"session_token":"st2","expires_at":99})"));
  service.on("POST", "/v1/auth/logout", Reply::json(200, "{}"));
  const std::string base = service.base_url();

  auto start = run_alone(request_login(client, base, "device"));
  EXPECT_EQ(start, (LoginStartResponse{.login_id = "l1", .poll_secret = "s1"}));
  run_alone(request_login(client, base, "code"));
  // Polling takes the complete address, while the login, refresh and logout calls take the base
  // and add their own path. The quote and backslash in this secret must arrive escaped, whereas
  // the slash, plus and UTF-8 letter of the refresh token below go out as they are.
  auto poll =
      run_alone(request_poll(client, base + "/v1/auth/poll", {.login_id = "l1", .poll_secret = "s\"1\\"}));
  EXPECT_EQ(poll, (LoginPollResponse{.status = "pending"}));
  auto renewed = run_alone(request_refresh(client, base, "rt/1+\xc3\xa9"));
  // Keys missing from the reply keep their defaults, so only the two named fields differ from an
  // empty record.
  EXPECT_EQ(renewed, (LoginPollResponse{.session_token = "st2", .expires_at = 99}));
  run_alone(send_logout(client, base, "rt2"));

  auto seen = service.requests();
  // Has to be an ASSERT: with fewer requests, the indexing below would run past the end.
  ASSERT_EQ(seen.size(), 5u);
  expect_post(seen[0], "/v1/auth/login", R"({"flow":"device"})");
  expect_post(seen[1], "/v1/auth/login", R"({"flow":"code"})");
  expect_post(seen[2], "/v1/auth/poll", R"({"login_id":"l1","poll_secret":"s\"1\\"})");
  expect_post(seen[3], "/v1/auth/refresh", "{\"refresh_token\":\"rt/1+\xc3\xa9\"}");
  expect_post(seen[4], "/v1/auth/logout", R"({"refresh_token":"rt2"})");
}

// Works on its own copy of the reply, so it can wrap a freshly built one inside a case table.
Reply with_content_type(Reply reply, std::string content_type) {
  reply.headers.set("Content-Type", std::move(content_type));
  return reply;
}

// Makes the service hang up before the body is complete. The requests then treat the body as
// empty: a 503 falls back to its status text and a 200 fails to decode at column 0.
Reply broken_off(unsigned status, std::string body) {
  Reply reply = Reply::json(status, std::move(body));
  reply.close_after = 5;
  return reply;
}

// The status decides before the body does: a 500 whose body would decode as a poll reply is still
// an error, and a 304 is reported as a refusal.
TEST_F(SessionClient, RefusalsCarryTheServicesMessageAndTheStatus) {
  struct Case {
    std::string name;
    Reply reply;
    std::string text;
  };
  // The text is the service's message followed by the status. Without a usable message "HTTP 502"
  // stands in for it, which is why the status then appears twice. Byte E9 is é in ISO-8859-1, so
  // naming that charset gives C3 A9; with no charset named, the lone byte is not valid UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD.
  const std::vector<Case> cases = {
      {"message", Reply::json(400, R"({"error":"expired","message":"the code has expired"})"),
       "the code has expired (HTTP 400)"},
      {"message in array form", Reply::json(409, R"(["taken"])"), "taken (HTTP 409)"},
      {"empty body", Reply::json(502, ""), "HTTP 502 (HTTP 502)"},
      {"not JSON", Reply::text(502, "Bad Gateway"), "HTTP 502 (HTTP 502)"},
      {"empty message", Reply::json(502, R"({"message":""})"), "HTTP 502 (HTTP 502)"},
      {"message not a string", Reply::json(502, R"({"message":5})"), "HTTP 502 (HTTP 502)"},
      {"null message", Reply::json(502, R"({"message":null})"), "HTTP 502 (HTTP 502)"},
      {"repeated message", Reply::json(502, R"({"message":"a","message":"b"})"), "HTTP 502 (HTTP 502)"},
      {"no message", Reply::json(401, R"({"error":"invalid_grant"})"), "HTTP 401 (HTTP 401)"},
      {"a record that would decode", Reply::json(500, R"({"status":"complete"})"), "HTTP 500 (HTTP 500)"},
      {"redirect not followed", Reply::json(304, ""), "HTTP 304 (HTTP 304)"},
      {"body broken off", broken_off(503, R"({"message":"down for upkeep"})"), "HTTP 503 (HTTP 503)"},
      {"named charset",
       with_content_type(Reply::json(400, "{\"message\":\"caf\xe9\"}"),
                         "application/json; charset=ISO-8859-1"),
       "caf\xc3\xa9 (HTTP 400)"},
      {"bytes that are not UTF-8", Reply::json(400, "{\"message\":\"caf\xe9!\"}"),
       "caf\xef\xbf\xbd! (HTTP 400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("POST", "/v1/auth/poll", c.reply);
    std::string url = service.url("/v1/auth/poll");
    Error error = failure_of(post_session_json<LoginPollResponse>(client, url, PollRequest{"l", "s"}));
    EXPECT_EQ(error.chain(), std::vector<std::string>{c.text});
    const ErrorTag* tag = error.find(ErrorKind::Http);
    // Stops this test before the null pointer would be dereferenced below.
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->status, static_cast<long>(c.reply.status));
  }
}

TEST_F(SessionClient, UndecodableRepliesNameTheAddress) {
  struct Case {
    std::string name;
    Reply reply;
    std::string cause;
  };
  // A missing or cut-off body reads as empty text, hence column 0. A wrong field is named first,
  // with the column where its value ends: in {"expires_at":1.5} the number fills columns 15 to 17.
  // The array form, which error bodies may use, is refused for this record.
  const std::vector<Case> cases = {
      {"empty body", Reply::json(200, ""), "EOF while parsing a value at line 1 column 0"},
      {"no content", Reply::json(204, ""), "EOF while parsing a value at line 1 column 0"},
      {"body broken off", broken_off(200, R"({"status":"pending"})"),
       "EOF while parsing a value at line 1 column 0"},
      {"null text", Reply::json(200, R"({"status":null})"),
       "status: invalid type: null, expected a string at line 1 column 14"},
      {"fraction", Reply::json(200, R"({"expires_at":1.5})"),
       "expires_at: invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
      {"integer as text", Reply::json(200, R"({"expires_at":"5"})"),
       "expires_at: invalid type: string \"5\", expected i64 at line 1 column 17"},
      {"repeated key", Reply::json(200, R"({"status":"a","status":"b"})"),
       "duplicate field `status` at line 1 column 23"},
      {"trailing text", Reply::json(200, R"({} {})"), "trailing characters at line 1 column 4"},
      {"array form", Reply::json(200, R"(["","","st2","rt2",99])"),
       "invalid type: sequence, expected struct LoginPollResponse at line 1 column 1"},
  };
  std::string url = service.url("/v1/auth/refresh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("POST", "/v1/auth/refresh", c.reply);
    Error error = failure_of(post_session_json<LoginPollResponse>(client, url, RefreshTokenRequest{"rt"}));
    // The chain runs from the outer context to the cause. With a successful status there is no
    // Http tag, so callers can tell a bad reply from a refusal.
    EXPECT_EQ(error.chain(), (std::vector<std::string>{"decode the reply from " + url, c.cause}));
    EXPECT_FALSE(error.is(ErrorKind::Http));
  }
}

// The whole 2xx range counts as success, up to 299. A status of "failed" inside the record is
// ordinary data and not an error of the request.
TEST_F(SessionClient, SuccessfulStatusesDecode) {
  for (unsigned status : {200u, 201u, 299u}) {
    SCOPED_TRACE(status);
    service.on("POST", "/v1/auth/poll",
               Reply::json(status, R"({"status":"failed","error":"no","extra":[1]})"));
    auto reply = run_alone(
        post_session_json<LoginPollResponse>(client, service.url("/v1/auth/poll"), PollRequest{"l", "s"}));
    EXPECT_EQ(reply, (LoginPollResponse{.status = "failed", .error = "no"}));
  }
}

// A port that refuses every connection: bound and held, so no other program can take it over between
// two attempts, but never listening.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port; base() reads the chosen number back from the
    // socket.
    socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }

 private:
  // Must stay above socket_, which is constructed from it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// A connect failure's text names the time the attempt took ("after 4 ms"), which differs from one
// attempt to the next; the rest of the chain must be the same.
std::vector<std::string> without_elapsed_time(std::vector<std::string> chain) {
  for (auto& message : chain) {
    std::string masked;
    std::size_t from = 0;
    // Visits every "after " in the message; end stops behind the digits that follow, or right
    // behind the blank if there are none.
    for (std::size_t at; (at = message.find("after ", from)) != std::string::npos;) {
      std::size_t end = at + 6;
      while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
      // Copies the text including the digits, then swaps the digits for "(time)" only if " ms"
      // follows. For "after 4 ms" end is at + 7, so the last 1 character of the copy is replaced;
      // "after 4 tries" would stay as it is.
      masked.append(message, from, end - from);
      if (end > at + 6 && message.compare(end, 3, " ms") == 0)
        masked.replace(masked.size() - (end - at - 6), end - at - 6, "(time)");
      // Moves on by at least the six characters of "after ", so the loop ends.
      from = end;
    }
    masked.append(message, from);
    message = std::move(masked);
  }
  return chain;
}

// Keeps order and repeats, so comparing two results compares the whole sequence of tags.
std::vector<ErrorKind> kinds_of(const Error& error) {
  std::vector<ErrorKind> kinds;
  for (const auto& tag : error.tags()) kinds.push_back(tag.kind);
  return kinds;
}

TEST_F(SessionClient, TransportFailuresAreTheClientsOwn) {
  RefusingPort closed;
  std::string url = closed.base() + "/v1/auth/login";
  // The bare client's failure serves as the yardstick. Its body differs from the login request's,
  // which does not matter because no connection is made to send it.
  Error direct = failure_of(client.request(http::ClientRequest::post(url, "{}", "application/json")));
  Error error = failure_of(post_session_json<LoginStartResponse>(client, url, LoginRequest{"code"}));
  EXPECT_EQ(without_elapsed_time(error.chain()), without_elapsed_time(direct.chain()));
  EXPECT_EQ(kinds_of(error), kinds_of(direct));
  EXPECT_FALSE(error.is(ErrorKind::Http));
}

// Guards the masking itself: if it removed more than the time, the comparison above could accept
// two different failures. Ports 9 and 10 must therefore remain distinguishable.
TEST(ElapsedTime, OnlyTheTimeOfAConnectFailureIsLeftOut) {
  EXPECT_EQ(
      without_elapsed_time({"error sending request for url (http://127.0.0.1:9/)",
                            "Failed to connect to 127.0.0.1 port 9 after 4 ms: Couldn't connect to server"}),
      (std::vector<std::string>{
          "error sending request for url (http://127.0.0.1:9/)",
          "Failed to connect to 127.0.0.1 port 9 after (time) ms: Couldn't connect to server"}));
  EXPECT_NE(
      without_elapsed_time({"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"}),
      without_elapsed_time(
          {"Failed to connect to 127.0.0.1 port 10 after 0 ms: Couldn't connect to server"}));
}

TEST_F(SessionClient, LogoutDropsEveryOutcome) {
  service.on("POST", "/v1/auth/logout", Reply::json(500, R"({"message":"no"})"));
  run_alone(send_logout(client, service.base_url(), "rt"));
  service.on("POST", "/v1/auth/logout", broken_off(200, R"({"status":"complete"})"));
  run_alone(send_logout(client, service.base_url(), "rt"));
  // Shows that both calls really reached the service, so the dropped outcomes are not merely
  // skipped requests. The last call goes to a refusing port, where there is no reply at all.
  EXPECT_EQ(service.request_count(), 2u);
  RefusingPort closed;
  run_alone(send_logout(client, closed.base(), "rt"));
}

}  // namespace
}  // namespace vexo::account
