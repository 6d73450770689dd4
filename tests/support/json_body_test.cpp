/*
 * Checks which Content-Type values count as JSON, and that a route built with json_body_route()
 * turns away a wrong type or an oversized body before its handler runs. The second test counts
 * handler calls through a captured reference while it sends requests to a live server.
 */
#include "support/http/json_body.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

namespace vexo::http {
namespace {

using vexo::testkit::RawConnection;
using vexo::testkit::request_bytes;

TEST(JsonBody, ContentTypes) {
  struct Case {
    std::string value;
    bool json;
  };
  // Letter case and parameters after the semicolon do not matter, and a subtype ending in +json
  // counts. The type must be application, and a stray control or non-ASCII byte spoils the match.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=UTF-8", true},
      {"application/vnd.game+json", true},
      {"application/ld+JSON;x=y", true},
      {"text/json", false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/", false},
      {"application", false},
      {"application/json\x01", false},
      {"application/js\xc3\xa9on", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
}

TEST(JsonBody, RefusalsComeBeforeTheHandlerAndTheBody) {
  int calls = 0;
  Router router;
  router.add(
      "PUT", "/presence",
      [&calls](Request r) -> asio::awaitable<Response> {
        ++calls;
        co_return Response::text(200, std::to_string(r.body.size()));
      },
      json_body_route());
  vexo::testkit::ServerThread server(std::move(router));
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    std::string headers;
    std::size_t size;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"", 2, 415, "Expected request with `Content-Type: application/json`"},
      {"Content-Type: text/plain\r\n", 2, 415, "Expected request with `Content-Type: application/json`"},
      // Only the first Content-Type counts.
      {"Content-Type: text/plain\r\n" + json, 2, 415,
       "Expected request with `Content-Type: application/json`"},
      {json, 2'097'153, 413, "Failed to buffer the request body: length limit exceeded"},
      {json, 2'097'152, 200, "2097152"},
      {json, 0, 200, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers + std::to_string(c.size));
    RawConnection conn(server.port());
    // The body is only spaces, which is not JSON, yet it reaches the handler: the route checks
    // type and length and leaves parsing to others. An empty body gets an explicit Content-Length
    // of 0.
    auto res = conn.exchange(request_bytes(
        "PUT", "/presence", c.headers + (c.size ? "" : "Content-Length: 0\r\n"), std::string(c.size, ' ')));
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(std::string(res["Content-Type"]), "text/plain; charset=utf-8");
    EXPECT_EQ(res.body(), c.body);
  }
  // Of the six cases only the two answered with 200, the full 2097152 bytes and the empty body,
  // may reach the handler.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vexo::http
