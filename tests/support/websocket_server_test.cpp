/*
 * Checks the server's side of the WebSocket protocol: the handshake, the echoing of messages, the
 * size limits and the closing codes. A request passes check_websocket_handshake first, and
 * accept_websocket then hands the link to the echo coroutine on the server's thread. Beast's own
 * client stream plays the well-behaved peer, while RawConnection sends bytes that such a client
 * would not produce. The client calls block, so the io_context on the test's side is not run.
 */
#include "support/http/websocket.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

namespace vexo::http {
namespace {

namespace websocket = boost::beast::websocket;
using vexo::testkit::RawConnection;
using vexo::testkit::request_bytes;

// Echoes every message back in its own kind.
asio::awaitable<void> echo_as_sent(WebSocket ws) {
  // Ends when a read gives no message; the coroutine then returns and the WebSocket it owns goes
  // with it.
  while (auto message = co_await ws.read()) {
    if (message->text) {
      co_await ws.write_text(message->data);
    } else {
      co_await ws.write_binary(message->data);
    }
  }
}

Router ws_router() {
  Router router;
  router.add("GET", "/ws", [](Request r) -> asio::awaitable<Response> {
    if (auto refusal = check_websocket_handshake(r)) co_return std::move(*refusal);
    co_return accept_websocket(r, echo_as_sent);
  });
  return router;
}

// GoogleTest builds a new fixture for each test, so no two of them share a server or its
// connections.
class WebSocketServer : public ::testing::Test {
 protected:
  // A client WebSocket, handshake done.
  std::unique_ptr<websocket::stream<asio::ip::tcp::socket>> connect() {
    auto ws = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(io_);
    ws->next_layer().connect({asio::ip::address_v4::loopback(), server_.port()});
    // Zero lifts Beast's own limit on incoming messages, which would otherwise stop the client
    // from reading the 64 MiB echo.
    ws->read_message_max(0);
    ws->handshake("127.0.0.1", "/ws");
    return ws;
  }

  asio::io_context io_;
  vexo::testkit::ServerThread server_{ws_router()};
};

// The sample key from RFC 6455, for which the standard also gives the expected accept value.
constexpr std::string_view upgrade_headers =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

TEST_F(WebSocketServer, AcceptsWithTheStandardHeadersAndNoProtocolOrExtension) {
  RawConnection conn(server_.port());
  auto res = conn.exchange(
      request_bytes("GET", "/ws",
                    std::string(upgrade_headers) +
                        "Sec-WebSocket-Protocol: chat, superchat\r\n"
                        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));
  EXPECT_EQ(res.result_int(), 101);
  // The base64 of the SHA-1 of the key followed by the protocol's fixed GUID.
  EXPECT_EQ(std::string(res["Sec-WebSocket-Accept"]), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(std::string(res["Connection"]), "upgrade");
  EXPECT_EQ(std::string(res["Upgrade"]), "websocket");
  // Leaving both headers out is how a server declines what was offered; the link then runs without
  // a subprotocol or compression.
  EXPECT_EQ(res.count("Sec-WebSocket-Protocol"), 0u);
  EXPECT_EQ(res.count("Sec-WebSocket-Extensions"), 0u);
}

TEST_F(WebSocketServer, RefusesBrokenHandshakesInOrder) {
  struct Case {
    std::string method;
    std::string headers;
    unsigned status;
    std::string body;
  };
  // Not a real 16-byte key. The cases with a wrong version still get as far as the version check,
  // so the key is checked for presence and not for form.
  const std::string key = "Sec-WebSocket-Key: x\r\n";
  const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
  // Connection may be a list and the case of WebSocket does not matter: requests with these lines
  // get past both checks and fail at a later one.
  const std::string up = "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n";
  // With several faults the first check decides: the request without headers lacks all four but is
  // told about Connection. Of two Connection lines the first counts, and Upgrade and the version
  // have to be a single value, so "websocket, h2c" and "13, 8" are refused.
  const Case cases[] = {
      {"HEAD", up + key + v13, 405, ""},
      {"GET", "", 400, "Connection header did not include 'upgrade'"},
      {"GET", "Connection: keep-alive\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + key + v13, 400,
       "Connection header did not include 'upgrade'"},
      {"GET", "Connection: upgrade\r\nUpgrade: websocket, h2c\r\n" + key + v13, 400,
       "`Upgrade` header did not include 'websocket'"},
      {"GET", up + v13, 400, "`Sec-WebSocket-Key` header missing"},
      {"GET", up + key + "Sec-WebSocket-Version: 8\r\n", 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"GET", up + key + "Sec-WebSocket-Version: 13, 8\r\n", 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.headers);
    RawConnection conn(server_.port());
    // The flag marks a reply to HEAD, which has no body whatever its headers say, so the reader
    // must not wait for one.
    auto res = conn.exchange(request_bytes(c.method, "/ws", c.headers), c.method == "HEAD");
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res.count("Allow"), 0u);
  }
}

// The HTTP/1.1 parser already refuses bytes over 127 in a head; over HTTP/2 they reach the check.
TEST(WebSocketHandshake, ConnectionThatIsNotUtf8IsRefusedBeforeTheUpgradeState) {
  Request r;
  r.method = "GET";
  r.protocol = Protocol::Http2;
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the value is
  // invalid although it begins with "upgrade".
  r.headers = {{"connection", "upgrade \xc3\x28"},
               {"upgrade", "websocket"},
               {"sec-websocket-key", "x"},
               {"sec-websocket-version", "13"}};
  auto refusal = check_websocket_handshake(r);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->body, "Connection header did not include 'upgrade'");
  r.headers.set("connection", "upgrade");
  refusal = check_websocket_handshake(r);
  ASSERT_TRUE(refusal);
  // With the header readable, the request passes the header checks and stops at the last one: it
  // was built by hand and belongs to no connection that could be upgraded.
  EXPECT_EQ(refusal->status, 426);
  EXPECT_EQ(refusal->body, "WebSocket request couldn't be upgraded since no upgrade state was present");
}

TEST_F(WebSocketServer, EchoesTextBinaryAndPingsAndClosesWithCodeAndReason) {
  auto ws = connect();
  boost::beast::flat_buffer buffer;
  ws->text(true);
  ws->write(asio::buffer(std::string_view("hello")));
  ws->read(buffer);
  EXPECT_TRUE(ws->got_text());
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "hello");
  // Beast appends to the buffer, so the first echo has to go before the second is read.
  buffer.clear();
  bool ponged = false;
  // Beast calls this from inside a read. The ping goes out before the binary message, so its pong
  // is expected while the read below waits for the echo.
  ws->control_callback([&](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong && payload == "p1") ponged = true;
  });
  ws->ping("p1");
  ws->binary(true);
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  ws->write(asio::buffer(std::string("\x00\x01\x02", 3)));
  ws->read(buffer);
  EXPECT_TRUE(ponged);
  EXPECT_TRUE(ws->got_binary());
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), std::string("\x00\x01\x02", 3));
  ws->close(websocket::close_reason(websocket::close_code::going_away, "bye"));
}

TEST_F(WebSocketServer, MessagesAndFramesOverTheirLimitsClose1009) {
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t frame;  // bytes per frame on the wire
    bool closed;
  };
  // The first two cases go one byte over a limit: a single frame of 16 MiB + 1, then 64 full
  // frames of 1 MiB and one more byte. The third meets both limits exactly, with four frames of 16
  // MiB, and has to pass.
  const Case cases[] = {
      {"frame over 16 MiB", 16 * 1024 * 1024 + 1, 16 * 1024 * 1024 + 1, true},
      {"message over 64 MiB in 1 MiB frames", 64 * 1024 * 1024 + 1, 1024 * 1024, true},
      {"16 MiB frame and 64 MiB message", 64 * 1024 * 1024, 16 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = connect();
    ws->binary(true);
    ws->auto_fragment(true);
    // With automatic fragmenting on, Beast cuts a message into frames of the write buffer's size.
    ws->write_buffer_bytes(c.frame);
    std::string payload(c.size, 'z');
    boost::system::error_code ec;
    // The server may close while the client is still sending, so an error here is not checked; the
    // read below overwrites it with the outcome that counts.
    ws->write(asio::buffer(payload), ec);
    boost::beast::flat_buffer buffer;
    ws->read(buffer, ec);
    if (c.closed) {
      EXPECT_EQ(ec, websocket::error::closed);
      EXPECT_EQ(ws->reason().code, websocket::close_code::too_big);
    } else {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(buffer.size(), c.size);
    }
  }
}

TEST_F(WebSocketServer, UnmaskedClientFrameIsAProtocolError) {
  RawConnection conn(server_.port());
  auto res = conn.exchange(request_bytes("GET", "/ws", upgrade_headers));
  ASSERT_EQ(res.result_int(), 101);
  // 81 is a final text frame, and 02 is a length of 2 with the mask bit clear. The protocol
  // requires clients to mask their frames.
  conn.send("\x81\x02hi");  // a text frame without a mask
  unsigned char close[4];
  asio::read(conn.socket(), asio::buffer(close));
  EXPECT_EQ(close[0], 0x88);  // close frame, not masked
  // A payload of two bytes is a status code with no reason text.
  EXPECT_EQ(close[1], 2);
  // The code is sent high byte first: 3 * 256 + 234 = 1002, a protocol error.
  EXPECT_EQ(close[2] * 256 + close[3], 1002);
}

// Once upgraded, a link lives by the WebSocket's rules: the HTTP deadlines no longer apply, and
// it no longer takes one of the server's places.
TEST(WebSocketServerDeadlines, AnUpgradedLinkOutlivesTheHttpDeadlinesAndFreesItsPlace) {
  using namespace std::chrono_literals;
  ServerOptions options;
  options.head_timeout = 200ms;
  options.idle_timeout = 200ms;
  options.drain_timeout = 200ms;
  options.max_connections = 1;
  vexo::testkit::ServerThread server(ws_router(), options);
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::address_v4::loopback(), server.port()});
  ws.handshake("127.0.0.1", "/ws");
  // Five times the 200 ms deadlines, so any that still applied to the link would have ended it by
  // now.
  std::this_thread::sleep_for(1s);
  boost::beast::flat_buffer buffer;
  ws.text(true);
  ws.write(asio::buffer(std::string_view("still here")));
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "still here");
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Starts as the full server's answer so that the loop runs at least once. The place may be freed
  // a little later on the server's thread, hence the retries for up to 10 s.
  unsigned status = 503;
  while (status == 503 && std::chrono::steady_clock::now() < give_up) {
    RawConnection conn(server.port());
    status = conn.exchange(request_bytes("GET", "/ws")).result_int();
  }
  // A plain GET without upgrade headers gets 400 from the handshake check, which shows that it was
  // let in while the first link was still open.
  EXPECT_EQ(status, 400);
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace vexo::http
