/*
 * Tests the local API's router through a real server on a loopback port, comparing whole replies,
 * so a changed header or header order fails too. The fixture serves the normal routes plus one
 * added guarded route, which stands for any handler that checks the secret itself. The tests cover
 * the health check, paths and methods that no route takes, and the forms of the Authorization
 * header that are refused.
 */
#include "localapi/routes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "localapi/authorise.hpp"
#include "support/async/clock.hpp"
#include "support/log.hpp"
#include "tests/localapi/api_client.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::localapi {
namespace {

using test_support::exchange;

const std::string kRouteSecret = "5ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e700";
const std::string kHealthy =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
    R"({"status":"ok"})";

// A route that needs the secret, as the guarded routes check it.
boost::asio::awaitable<http::Response> guarded_handler(LocalApiState state, http::Request request) {
  if (!authorise_request(request.headers, std::nullopt, *state.secret)) co_return unauthorised();
  co_return http::Response::text(200, "in");
}

http::Router router_with_guarded_route(async::Clock& clock) {
  // The routes' own server outlives no test.
  static testkit::RecordingSink events;
  // Account and social may be null here because the tests ask only for /healthz, /guarded and
  // paths without a route, none of which needs them to answer.
  LocalApiState state{.events = events,
                      .account = nullptr,
                      .social = nullptr,
                      .secret = std::make_shared<const std::string>(kRouteSecret),
                      .links = std::make_shared<LinkCounter>(0)};
  auto router = local_api_router(state, GameLinkSettings{.clock = clock, .limits = {}});
  // Added to the finished router with the same state, so the handler compares against
  // kRouteSecret.
  router.add("GET", "/guarded", with_state(state, guarded_handler));
  return router;
}

class LocalApiRoutes : public ::testing::Test {
 protected:
  // Has to come before server_: members are built in order and destroyed in reverse, so the clock
  // exists before the router takes it and until the server has gone.
  async::SystemClock clock_;
  vexo::testkit::ServerThread server_{router_with_guarded_route(clock_)};
};

TEST_F(LocalApiRoutes, HealthzAnswersWithoutASecretOverBothProtocols) {
  EXPECT_EQ(exchange(server_.port(), "GET", "/healthz"), kHealthy);
  // The query plays no part in choosing the route.
  EXPECT_EQ(exchange(server_.port(), "GET", "/healthz?probe=1"), kHealthy);

  testkit::TempDir out;
  // HTTP/2 has no reason phrase, hence the space before the line end, and no Connection header.
  EXPECT_EQ(test_support::curl_h2(server_.port(), "/healthz", out / "reply"),
            "HTTP/2 200 \r\ncontent-type: application/json\r\ncontent-length: 15\r\n\r\n"
            R"({"status":"ok"})");
}

TEST_F(LocalApiRoutes, WhatNoRouteTakes) {
  struct Case {
    const char* method;
    const char* target;
    std::string reply;
  };
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // Paths match exactly, with case and trailing slash. A known path with the wrong method gets 405
  // and the methods it does take. HEAD is answered from the GET route: it keeps Content-Length 15
  // but sends no body.
  const Case cases[] = {
      {"GET", "/healthz/", not_found},
      {"GET", "/Healthz", not_found},
      {"GET", "/", not_found},
      {"POST", "/healthz",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET,HEAD\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
      {"HEAD", "/healthz",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(exchange(server_.port(), c.method, c.target), c.reply);
  }
}

TEST_F(LocalApiRoutes, AGuardedRouteRefusesAMissingOrWrongSecretInPlainTextWithoutALogLine) {
  // Starts before the first request, so the final check covers the refusals and the accepted
  // request alike.
  log::Capture capture;
  const std::string refused =
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n"
      "Connection: close\r\n\r\nunauthorised";
  std::string wrong = kRouteSecret;
  // The secret ends in 0, so this differs in its last character alone and keeps the length; a
  // comparison that stopped early would let it through.
  wrong.back() = 'f';
  struct Case {
    const char* name;
    std::string header_lines;
  };
  const Case cases[] = {
      {"no header", ""},
      {"other scheme", "Authorization: Basic " + kRouteSecret + "\r\n"},
      {"wrong secret", "Authorization: Bearer " + wrong + "\r\n"},
      {"empty secret", "Authorization: Bearer \r\n"},
      {"Bearer without its space", "Authorization: Bearer" + kRouteSecret + "\r\n"},
      // The value as it was sent, white space at its end included.
      {"right secret and a space", "Authorization: Bearer " + kRouteSecret + " \r\n"},
      {"right secret and a tab", "Authorization: Bearer " + kRouteSecret + "\t\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(server_.port(), "GET", "/guarded", c.header_lines), refused);
  }
  // The same request with the exact header passes, so the refusals above came from the header and
  // not from the route.
  EXPECT_EQ(exchange(server_.port(), "GET", "/guarded", "Authorization: Bearer " + kRouteSecret + "\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nin");
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace vexo::localapi
