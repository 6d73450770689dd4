#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace vexo::testkit {
namespace {

TEST(FakeService, RoutesExactBeforePrefixAndRecordsEveryRequest) {
  FakeService service;
  service.on("GET", "/v1/titles/special", Reply::text(200, "exact"));
  service.on_prefix("GET", "/v1/titles/",
                    [](const RecordedRequest& r) { return Reply::text(200, "id " + r.path); });
  service.on_prefix("GET", "/v1/titles/long/", Reply::text(200, "longer prefix"));
  service.on("POST", "/v1/session", Reply::json(201, R"({"ok":true})"));

  RawConnection conn(service.port());
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/v1/titles/special")).body(), "exact");
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/v1/titles/t1?x=1")).body(), "id /v1/titles/t1");
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/v1/titles/long/t2")).body(), "longer prefix");
  auto created = conn.exchange(request_bytes("POST", "/v1/session", "Authorization: Bearer abc\r\n", "{}"));
  EXPECT_EQ(created.result_int(), 201);
  EXPECT_EQ(std::string(created["Content-Type"]), "application/json");
  auto missing = conn.exchange(request_bytes("PUT", "/v1/session"));
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing.body(), "");

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].target, "/v1/titles/t1?x=1");
  EXPECT_EQ(seen[1].path, "/v1/titles/t1");
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].header("authorization"), "Bearer abc");
  EXPECT_EQ(seen[3].body, "{}");
  EXPECT_EQ(seen[4].method, "PUT");
  service.clear_requests();
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(FakeService, ReplacingARouteTakesEffect) {
  FakeService service;
  service.on("GET", "/a", Reply::text(200, "first"));
  service.on("GET", "/a", Reply::text(503, "second"));
  RawConnection conn(service.port());
  auto res = conn.exchange(request_bytes("GET", "/a"));
  EXPECT_EQ(res.result_int(), 503);
  EXPECT_EQ(res.body(), "second");
}

TEST(FakeService, FaultyBodiesArriveAsScripted) {
  FakeService service;
  Reply chunked = Reply::text(200, "hello chunked world");
  chunked.chunked = true;
  chunked.piece_size = 5;
  service.on("GET", "/chunked", chunked);
  Reply cut = Reply::text(200, std::string(1000, 'a'));
  cut.close_after = 100;
  service.on("GET", "/cut", cut);
  Reply redirect = Reply::redirect(302, "http://127.0.0.1:1/elsewhere");
  service.on("GET", "/moved", redirect);

  {
    RawConnection conn(service.port());
    auto res = conn.exchange(request_bytes("GET", "/chunked"));
    EXPECT_TRUE(res.chunked());
    EXPECT_EQ(res.body(), "hello chunked world");
  }
  {
    RawConnection conn(service.port());
    conn.send(request_bytes("GET", "/cut"));
    EXPECT_THROW(conn.read(), boost::system::system_error);  // the body ends early
  }
  {
    RawConnection conn(service.port());
    auto res = conn.exchange(request_bytes("GET", "/moved"));
    EXPECT_EQ(res.result_int(), 302);
    EXPECT_EQ(std::string(res["Location"]), "http://127.0.0.1:1/elsewhere");
  }
}

}  // namespace
}  // namespace vexo::testkit

namespace vexo::testkit {
namespace {

namespace websocket = boost::beast::websocket;

TEST(FakeService, WebSocketEndpointGreetsRecordsAndPushes) {
  FakeService service;
  WebSocketScript script;
  script.response_headers.add("X-Session", "s1");
  script.greeting = {{true, "hello"}};
  auto& endpoint = service.websocket("/gateway", script);

  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::address_v4::loopback(), service.port()});
  websocket::response_type handshake;
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(boost::beast::http::field::authorization, "Bearer t"); }));
  ws.handshake(handshake, "127.0.0.1", "/gateway?v=1");
  EXPECT_EQ(std::string(handshake["X-Session"]), "s1");

  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "hello");
  ws.text(true);
  ws.write(boost::asio::buffer(std::string_view("from client")));
  endpoint.wait_for_received(1);
  EXPECT_EQ(endpoint.received(), (std::vector<WebSocketFrame>{{true, "from client"}}));
  ASSERT_EQ(endpoint.handshakes().size(), 1u);
  EXPECT_EQ(endpoint.handshakes()[0].target, "/gateway?v=1");
  EXPECT_EQ(endpoint.handshakes()[0].header("Authorization"), "Bearer t");

  endpoint.push_text("pushed");
  buffer.clear();
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "pushed");
  endpoint.close(4000, "done");
  boost::system::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, 4000);
  EXPECT_EQ(std::string(ws.reason().reason.data(), ws.reason().reason.size()), "done");
}

TEST(FakeService, WebSocketEndpointCanRefuse) {
  FakeService service;
  WebSocketScript script;
  script.refuse_status = 403;
  script.refuse_body = "banned";
  auto& endpoint = service.websocket("/gateway", script);
  RawConnection conn(service.port());
  auto res = conn.exchange(request_bytes("GET", "/gateway",
                                         "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
                                         "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"));
  EXPECT_EQ(res.result_int(), 403);
  EXPECT_EQ(res.body(), "banned");
  EXPECT_EQ(endpoint.handshakes().size(), 1u);
}

}  // namespace
}  // namespace vexo::testkit
