/*
 * Drives the HTTP server through real loopback sockets and checks routing, request parsing, size
 * limits, deadlines, the connection cap, sender checks and shutdown. A test typically hands a
 * Router, and ServerOptions where a bound matters, to a ServerThread, then writes bytes to its
 * port through a RawConnection and reads the reply. Handlers run on the server's side, so what
 * they record is looked at only after the reply has arrived. Deadline tests shorten the bound
 * under test and wait up to the much longer patience for its effect. The last test runs Server on
 * its own io_context, so that it can see whether any work is left after a stop.
 */
#include "support/error.hpp"
#include "support/http/router.hpp"
#include "support/http/server.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexo::http {
namespace {

using vexo::testkit::RawConnection;
using vexo::testkit::request_bytes;
using vexo::testkit::ServerThread;
using namespace std::chrono_literals;

// Far longer than any deadline a test sets, so a slow machine never fails a test that holds.
constexpr auto patience = std::chrono::milliseconds(10'000);

// The reply is captured by value and copied out on each call, so one route can answer many
// requests. The capture lives in the closure, not in the coroutine frame, so the stored handler
// must outlive the awaitable it returns.
Handler reply_with(Response reply) {
  return [reply](Request) -> asio::awaitable<Response> { co_return reply; };
}

// The local API's route table, with stand-in handlers.
Router api_router() {
  Router router;
  router.add("GET", "/session", reply_with(Response::text(200, "session")));
  router.add("PUT", "/presence", [](Request r) -> asio::awaitable<Response> {
    co_return Response::text(200, "presence:" + r.body);
  });
  router.add("GET", "/ws", reply_with(Response::text(200, "ws")));
  router.add("GET", "/healthz", reply_with(Response::json(200, R"({"status":"ok"})")));
  return router;
}

TEST(HttpRouter, StatusesAllowAndBodiesOverRealSockets) {
  ServerThread server(api_router());
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
    std::string content_type;  // "" for none
    std::string allow;         // "" for none
  };
  // The query is cut off before the path is matched, and the match is exact: a trailing slash or
  // another letter case gives 404. A known path with the wrong method gives 405, and Allow lists
  // HEAD beside GET although only GET was registered.
  const Case cases[] = {
      {"GET", "/healthz", 200, R"({"status":"ok"})", "application/json", ""},
      {"GET", "/healthz?probe=1&x", 200, R"({"status":"ok"})", "application/json", ""},
      {"POST", "/healthz", 405, "", "", "GET,HEAD"},
      {"GET", "/presence", 405, "", "", "PUT"},
      {"PUT", "/session", 405, "", "", "GET,HEAD"},
      {"DELETE", "/ws", 405, "", "", "GET,HEAD"},
      {"GET", "/healthz/", 404, "", "", ""},
      {"GET", "/Healthz", 404, "", "", ""},
      {"GET", "/", 404, "", "", ""},
      {"PUT", "/presence", 200, "presence:", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // A new connection for each case keeps one case's failure from spoiling the replies of the
    // next.
    RawConnection conn(server.port());
    auto res = conn.exchange(request_bytes(c.method, c.target));
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
    // Looking up an absent field gives an empty string, which is what lets "" stand for none in
    // the table.
    EXPECT_EQ(std::string(res["Content-Type"]), c.content_type);
    EXPECT_EQ(std::string(res["Allow"]), c.allow);
  }
}

TEST(HttpRouter, HeadRunsTheGetRouteAndKeepsItsLength) {
  ServerThread server(api_router());
  RawConnection conn(server.port());
  // The reply announces the 15 bytes of {"status":"ok"} but carries none of them, so the read has
  // to be told that this is a HEAD, or it would wait for a body.
  auto head = conn.exchange(request_bytes("HEAD", "/healthz"), true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(std::string(head["Content-Type"]), "application/json");
  EXPECT_EQ(std::string(head["Content-Length"]), "15");
  // Had the body been sent, this next reply would not parse as the reply to the GET.
  auto get = conn.exchange(request_bytes("GET", "/healthz"));
  EXPECT_EQ(get.body(), R"({"status":"ok"})");
}

TEST(HttpRouter, HandlerSeesHeadAsItsMethod) {
  Router router;
  router.add("GET", "/m",
             [](Request r) -> asio::awaitable<Response> { co_return Response::text(200, r.method); });
  ServerThread server(std::move(router));
  RawConnection conn(server.port());
  auto head = conn.exchange(request_bytes("HEAD", "/m"), true);
  // 4 is the length of HEAD; a handler that had been told GET would have announced 3.
  EXPECT_EQ(std::string(head["Content-Length"]), "4");
}

TEST(HttpServer, RequestViewCarriesQueryHeadersAndBody) {
  // Declared before the server, so it outlives the handler that holds a reference to it.
  Request seen;
  Router router;
  router.add("POST", "/echo", [&seen](Request r) -> asio::awaitable<Response> {
    seen = r;
    co_return Response::empty(204);
  });
  ServerThread server(std::move(router));
  RawConnection conn(server.port());
  auto res = conn.exchange(
      request_bytes("POST", "/echo?title=a+b&title=c%20d&x", "X-Thing: one\r\nx-thing: two\r\n", "payload"));
  EXPECT_EQ(res.result_int(), 204);
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.query_string, "title=a+b&title=c%20d&x");
  // The map keeps the later title, c d, while query_string above still holds both as they were
  // sent. The bare x becomes a key with an empty value.
  EXPECT_EQ(seen.query, (Query{{"title", "c d"}, {"x", ""}}));
  // Header names match in any letter case; find gives the first of repeated fields and all gives
  // both.
  EXPECT_EQ(seen.headers.find("X-THING"), "one");
  EXPECT_EQ(seen.headers.all("x-thing").size(), 2u);
  EXPECT_EQ(seen.body, "payload");
  EXPECT_TRUE(seen.can_upgrade());
}

TEST(HttpServer, KeepsConnectionsAliveAcrossRequests) {
  ServerThread server(api_router());
  RawConnection conn(server.port());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(conn.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
  }
  // Two requests in one write are answered in order.
  conn.send(request_bytes("GET", "/session") + request_bytes("GET", "/nowhere"));
  EXPECT_EQ(conn.read().body(), "session");
  EXPECT_EQ(conn.read().result_int(), 404);
  conn.send(request_bytes("GET", "/healthz", "Connection: close\r\n"));
  EXPECT_EQ(conn.read().result_int(), 200);
  EXPECT_TRUE(conn.closed_by_peer());
}

TEST(HttpServer, HandlerFailureIs500AndTheServerGoesOn) {
  Router router;
  router.add("GET", "/boom", [](Request) -> asio::awaitable<Response> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the error would be thrown by the call itself, not while the server awaits the handler.
    throw Error("broken");
    co_return Response::empty(200);
  });
  router.add("GET", "/fine", reply_with(Response::text(200, "fine")));
  ServerThread server(std::move(router));
  RawConnection conn(server.port());
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/boom")).result_int(), 500);
  // Sent on the same connection, so a 500 must leave it usable as well as the server.
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/fine")).body(), "fine");
}

TEST(HttpServer, MalformedRequestGets400AndClose) {
  ServerThread server(api_router());
  RawConnection conn(server.port());
  // A header line without a colon does not parse. There is then no known point where a next
  // request would start, so the connection has to end after the 400.
  auto res = conn.exchange("GET /healthz HTTP/1.1\r\nBad Header\r\n\r\n");
  EXPECT_EQ(res.result_int(), 400);
  EXPECT_TRUE(conn.closed_by_peer());
}

TEST(HttpServer, BindsLoopbackAndRefusesATakenPort) {
  asio::io_context io;
  // Port 0 lets the system pick a free one, which port() then reports. The first server must stay
  // alive through the second bind, since it is what holds the port.
  auto first = Server::bind(io.get_executor(), 0);
  ASSERT_NE(first->port(), 0);
  try {
    Server::bind(io.get_executor(), first->port());
    FAIL() << "bound a port that is in use";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Address already in use");
  }
}

// A server that closed its connections first leaves them in TIME_WAIT on its port for a minute;
// the next listener on that port must not have to wait that out.
TEST(HttpServer, APortIsFreeAgainOnceItsListenerAndConnectionsAreClosed) {
  std::uint16_t port = 0;
  {
    // Held in an optional so that the server can be destroyed while the client is still connected,
    // which makes the server the side that closes first.
    std::optional<ServerThread> server(std::in_place, api_router());
    port = server->port();
    RawConnection client(port);
    EXPECT_EQ(client.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
    server.reset();
    ASSERT_TRUE(client.closed_by_peer()) << "the server's side closes first";
  }
  asio::io_context io;
  // The client is gone by now, so its own close has completed the shutdown and the old connection
  // can sit in TIME_WAIT. On Linux this bind then succeeds only if the listener allows address
  // reuse.
  auto again = Server::bind(io.get_executor(), port);
  EXPECT_EQ(again->port(), port);
}

TEST(HttpServer, StopClosesListenerAndOpenConnections) {
  ServerThread server(api_router());
  RawConnection idle(server.port());
  EXPECT_EQ(idle.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
  server.server().stop();
  EXPECT_TRUE(idle.closed_by_peer());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket late(io);
  boost::system::error_code ec;
  // The overload with an error_code reports the expected refusal as a value instead of throwing.
  late.connect({boost::asio::ip::address_v4::loopback(), server.port()}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

// Serves PUT /upload, which answers with the number of body bytes it received. The route is added
// without options, so the tests meet the default body limit.
class BodyLimit : public ::testing::Test {
 protected:
  BodyLimit() : server_(make_router()) {}

  // Static because the constructor calls it while the fixture's members are still being
  // initialised.
  static Router make_router() {
    Router router;
    router.add("PUT", "/upload", [](Request r) -> asio::awaitable<Response> {
      co_return Response::text(200, std::to_string(r.body.size()));
    });
    return router;
  }

  ServerThread server_;
};

TEST_F(BodyLimit, ExactlyTwoMebibytesIsReadAndOneMoreByteIs413) {
  const std::string limit_text = "Failed to buffer the request body: length limit exceeded";
  struct Case {
    std::size_t size;
    bool chunked;
    unsigned status;
    std::string body;
  };
  // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes, so the sizes sit on the limit and one byte past it.
  // Chunked bodies announce no total, so there the server can only find the excess by counting.
  const Case cases[] = {
      {2'097'152, false, 200, "2097152"},
      {2'097'153, false, 413, limit_text},
      {2'097'152, true, 200, "2097152"},
      {2'097'153, true, 413, limit_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    RawConnection conn(server_.port());
    std::string body(c.size, 'x');
    if (c.chunked) {
      // Two chunks, so the limit is passed inside the second one.
      auto half = c.size / 2;
      // Chunk sizes are written in hex. For 2097153 bytes, half is 1048576 (100000) and the rest
      // is 1048577 (100001); the chunk of size 0 ends the body.
      conn.send(
          fmt::format("PUT /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                      half, body.substr(0, half), c.size - half, body.substr(half)));
    } else {
      conn.send(request_bytes("PUT", "/upload", {}, body));
    }
    // The whole body has been written before the reply is read, so a refused upload also needs the
    // server to read on for a while; an early close could fail the write or lose the 413.
    auto res = conn.read();
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
  }
}

TEST_F(BodyLimit, ExpectContinueIsAnswered) {
  RawConnection conn(server_.port());
  // The body is held back until the interim 100 arrives. That is a reply of its own, so the final
  // one takes a second read.
  conn.send("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(conn.read().result_int(), 100);
  conn.send("abc");
  EXPECT_EQ(conn.read().body(), "3");
}

// Every deadline short, so a test sees it pass.
ServerOptions short_deadlines() {
  // Only the head, idle and drain bounds are cut; the options not set here keep their defaults.
  ServerOptions options;
  options.head_timeout = 200ms;
  options.idle_timeout = 200ms;
  options.drain_timeout = 200ms;
  return options;
}

TEST(HttpServerDeadlines, ConnectionsWithoutACompleteHeadAreClosed) {
  ServerOptions options;
  options.head_timeout = 200ms;
  ServerThread server(api_router(), options);
  struct Case {
    std::string name;
    bool request_first;  // a whole request and its reply before `bytes`
    std::string bytes;
  };
  // The second case is the first line of the HTTP/2 connection preface, cut short, so it completes
  // neither protocol's opening. The last case checks that the head deadline also applies after a
  // request has been served.
  const Case cases[] = {
      {"silent", false, ""},
      {"part of the HTTP/2 preface", false, "PRI * HTTP/2.0\r\n"},
      {"part of a head", false, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"part of a second head", true, "GET /healthz HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    if (c.request_first) {
      EXPECT_EQ(conn.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
    }
    if (!c.bytes.empty()) conn.send(c.bytes);
    EXPECT_TRUE(conn.ends_within(patience));
  }
}

TEST(HttpServerDeadlines, AnIdleConnectionIsClosedAfterItsLastReply) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  ServerThread server(api_router(), options);
  RawConnection conn(server.port());
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/session")).body(), "session");
  // Nothing more is sent after the second reply, so the end has to come from the server.
  EXPECT_TRUE(conn.ends_within(patience));
}

TEST(HttpServerDeadlines, NoDeadlineCoversTheHandlerOrTheReply) {
  Router router;
  router.add("PUT", "/slow", [](Request r) -> asio::awaitable<Response> {
    // One second is five times each 200 ms deadline set for this server. Awaiting the timer
    // suspends the handler without blocking its thread, and the request, taken by value, lives in
    // the coroutine frame until the body size is read.
    asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
    co_await wait.async_wait(asio::use_awaitable);
    co_return Response::text(200, std::to_string(r.body.size()));
  });
  ServerThread server(std::move(router), short_deadlines());
  RawConnection conn(server.port());
  auto res = conn.exchange(request_bytes("PUT", "/slow", {}, "abc"));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "3");
}

TEST(HttpServerDeadlines, DrainingARefusedBodyIsBoundedInTime) {
  Router router;
  RouteOptions small;
  small.body_limit = 1024;
  router.add("PUT", "/upload", reply_with(Response::empty(204)), small);
  ServerOptions options;
  options.drain_timeout = 200ms;
  ServerThread server(std::move(router), options);
  RawConnection conn(server.port());
  // Announces far more than the limit, then sends it slowly: the server must not read it out.
  conn.send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n");
  auto res = conn.read();
  // No body byte has been sent yet, so the refusal rests on the announced length alone: 100000000
  // against this route's limit of 1024.
  EXPECT_EQ(res.result_int(), 413);
  // The server stops sending at once but reads on while it drains; once it has closed for
  // good, the body it no longer reads makes writes fail.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  boost::system::error_code ec;
  // A write only hands bytes to the kernel, so the first ones after the close may still succeed;
  // hence the loop. At 512 bytes every 20 ms, at most about 256000 bytes go out in 10 s, so the
  // announced body cannot run out first.
  while (!ec && std::chrono::steady_clock::now() < give_up) {
    boost::asio::write(conn.socket(), boost::asio::buffer(std::string(512, 'x')), ec);
    std::this_thread::sleep_for(20ms);
  }
  // If the time ran out instead, ec is still empty and this check fails.
  EXPECT_TRUE(ec == boost::asio::error::broken_pipe || ec == boost::asio::error::connection_reset)
      << ec.message();
}

TEST(HttpServerLimits, ConnectionsPastTheCapGet503WhileAFreedPlaceServes) {
  ServerOptions options;
  options.max_connections = 3;
  ServerThread server(api_router(), options);
  std::vector<std::unique_ptr<RawConnection>> half_open;
  // These send nothing and just stay open, which is enough to take up all three places.
  for (int i = 0; i < 3; ++i) half_open.push_back(std::make_unique<RawConnection>(server.port()));
  for (int i = 0; i < 2; ++i) {
    RawConnection refused(server.port());
    // No request is sent: the 503 comes unasked. Waiting with a bound first keeps the read from
    // blocking forever if the server stays silent.
    ASSERT_TRUE(refused.readable_within(patience));
    auto res = refused.read();
    EXPECT_EQ(res.result_int(), 503);
    EXPECT_EQ(res.body(), "too many connections");
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(refused.ends_within(patience));
  }
  // Once one of them goes, its place serves a normal request.
  half_open.erase(half_open.begin());
  // The server learns of the client's close a little later, so a 503 is still allowed at first and
  // the request is retried on a new connection until it is served.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  unsigned status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < give_up) {
    RawConnection conn(server.port());
    conn.send(request_bytes("GET", "/healthz"));
    ASSERT_TRUE(conn.readable_within(patience));
    status = conn.read().result_int();
    ASSERT_TRUE(status == 200 || status == 503) << status;
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServerLimits, HalfOpenConnectionsLeaveWithTheHeadDeadline) {
  ServerOptions options;
  options.max_connections = 3;
  options.head_timeout = 200ms;
  ServerThread server(api_router(), options);
  std::vector<std::unique_ptr<RawConnection>> half_open;
  for (int i = 0; i < 3; ++i) half_open.push_back(std::make_unique<RawConnection>(server.port()));
  // The vector keeps the client ends open, so only the server's deadline can end these
  // connections.
  for (auto& conn : half_open) EXPECT_TRUE(conn->ends_within(patience));
  RawConnection conn(server.port());
  // There is no retry here, so a place must already be free once the clients have seen their
  // connections end.
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
}

// A route that serves only senders with "X-Key: k", and the health probe that needs nothing.
Router keyed_http1_router() {
  RouteOptions keyed;
  // An empty optional accepts the sender; a Response is the refusal sent instead of reading the
  // body.
  keyed.check_sender = [](const Request& r) -> std::optional<Response> {
    if (r.headers.find("X-Key") == "k") return std::nullopt;
    return Response::text(401, "no key");
  };
  Router router;
  router.add(
      "PUT", "/upload",
      [](Request r) -> asio::awaitable<Response> {
        co_return Response::text(200, std::to_string(r.body.size()));
      },
      keyed);
  // The check does not replace this handler's answer when the request has no body: a sender
  // without the key still gets probe, but loses the connection.
  router.add("GET", "/probe", reply_with(Response::text(200, "probe")), keyed);
  router.add("GET", "/healthz", reply_with(Response::json(200, R"({"status":"ok"})")));
  return router;
}

TEST(HttpServerSenderCheck, ABodyIsReadOnlyForASenderTheRouteTakes) {
  ServerOptions options;
  options.drain_timeout = 200ms;
  ServerThread server(keyed_http1_router(), options);
  {
    // A body within the limit is announced and never sent: the refusal comes at once, and the
    // connection ends.
    RawConnection conn(server.port());
    conn.send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n");
    ASSERT_TRUE(conn.readable_within(patience));
    auto res = conn.read();
    EXPECT_EQ(res.result_int(), 401);
    EXPECT_EQ(res.body(), "no key");
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(conn.ends_within(patience));
  }
  {
    // Without a body the handler answers by its own checks; the connection still ends.
    RawConnection conn(server.port());
    auto res = conn.exchange(request_bytes("GET", "/probe"));
    EXPECT_EQ(res.body(), "probe");
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(conn.ends_within(patience));
  }
  // A sender with the key keeps its connection for more.
  RawConnection conn(server.port());
  // Both requests use one connection, so the second succeeds only if the first left it open.
  EXPECT_EQ(conn.exchange(request_bytes("PUT", "/upload", "X-Key: k\r\n", "abc")).body(), "3");
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/probe", "X-Key: k\r\n")).body(), "probe");
}

TEST(HttpServerSenderCheck, RefusedSendersHoldNoPlaceWhileTheirBodiesDrain) {
  ServerOptions options;
  options.max_connections = 3;
  ServerThread server(keyed_http1_router(), options);
  // Each refusal drains for the default 5 s, far past the check below.
  std::vector<std::unique_ptr<RawConnection>> refused;
  // Six refusals are twice the cap. If a draining connection kept its place, the fourth client
  // would get 503 instead of 401. The vector keeps the clients open so that none frees a place by
  // leaving.
  for (int i = 0; i < 6; ++i) {
    refused.push_back(std::make_unique<RawConnection>(server.port()));
    refused.back()->send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n");
    ASSERT_TRUE(refused.back()->readable_within(patience));
    EXPECT_EQ(refused.back()->read().result_int(), 401);
  }
  RawConnection conn(server.port());
  EXPECT_EQ(conn.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
}

TEST(HttpServerDeadlines, ABodyThatStopsArrivingEndsTheConnection) {
  ServerOptions options;
  options.body_timeout = 200ms;
  ServerThread server(keyed_http1_router(), options);
  RawConnection conn(server.port());
  // The head is complete and the key accepted, so the server is waiting for the body when the
  // sender stops after 3 of 10 bytes. Only the end of the connection is checked, not a reply.
  conn.send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Key: k\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(conn.ends_within(patience));
}

TEST(HttpServerDeadlines, OnlyASenderTheRouteTookKeepsTheLongIdleBound) {
  ServerOptions options;
  options.stranger_timeout = 200ms;
  ServerThread server(keyed_http1_router(), options);
  RawConnection stranger(server.port());
  EXPECT_EQ(stranger.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
  RawConnection known(server.port());
  EXPECT_EQ(known.exchange(request_bytes("PUT", "/upload", "X-Key: k\r\n", "abc")).body(), "3");
  EXPECT_TRUE(stranger.ends_within(patience));
  // The idle bound of a connection that has shown its key is the full minute.
  EXPECT_FALSE(known.readable_within(1000ms));
  // This request carries no key: the longer bound belongs to the connection, which has shown its
  // key once.
  EXPECT_EQ(known.exchange(request_bytes("GET", "/healthz")).result_int(), 200);
  // A first head gets no longer than a stranger's bound either.
  RawConnection silent(server.port());
  EXPECT_TRUE(silent.ends_within(patience));
}

// Clients keep connecting from several threads while the server, itself on several threads,
// is stopped: serving must end, no connection may stay open and the threads must run dry.
TEST(HttpServer, StopDuringAcceptsUnderLoadIsClean) {
  // The stop meets the clients at a different moment in each run, so several rounds cover more
  // interleavings.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    asio::io_context io;
    auto server = Server::bind(io.get_executor(), 0);
    const auto port = server->port();
    std::atomic<bool> serving_ended{false};
    // The handler sets the flag whether serve returns or throws; the test asks only that it ended.
    asio::co_spawn(io, server->serve(api_router()), [&](std::exception_ptr) { serving_ended = true; });
    std::atomic<int> replies{0};
    std::atomic<int> stuck{0};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        while (!stopped) {
          RawConnection* raw = nullptr;
          std::unique_ptr<RawConnection> conn;
          try {
            conn = std::make_unique<RawConnection>(port);
            raw = conn.get();
            raw->send(request_bytes("GET", "/healthz"));
          } catch (const boost::system::system_error&) {
            continue;  // refused once the listener is closed, or reset on the way
          }
          // Neither a reply nor a close within the patience means that the server forgot this
          // connection.
          if (!raw->readable_within(patience)) {
            ++stuck;
            continue;
          }
          try {
            if (raw->read().result_int() == 200) ++replies;
          } catch (const boost::system::system_error&) {
            continue;  // closed by the stop
          }
          // A served connection stays open for more; the stop must close it.
          if (stopped && !raw->ends_within(patience)) ++stuck;
        }
      });
    }
    // io.run() returns by itself only when no work is left, so counting the threads that came back
    // shows whether the stop left anything pending.
    std::atomic<int> threads_done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
      workers.emplace_back([&] {
        io.run();
        ++threads_done;
      });
    // Twenty replies show that serving is under way before the stop; the time limit keeps a server
    // that never answers from hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (replies < 20 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    server->stop();
    // Set only after stop(), so that clients are still connecting while the server shuts down, and
    // so that a client that sees the flag may expect its open connection to end.
    stopped = true;
    for (auto& t : clients) t.join();
    // Polled with a limit rather than joined, because a join would hang on a thread whose io.run()
    // never returns.
    while (threads_done < 4 && std::chrono::steady_clock::now() < give_up + patience)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(threads_done, 4) << "work was left on the loop after the stop";
    EXPECT_TRUE(serving_ended);
    EXPECT_EQ(stuck, 0);
    EXPECT_GE(replies, 20);
    // Forces out any worker still running, so that a failed round is reported and the joins below
    // can finish.
    io.stop();
    for (auto& t : workers) t.join();
  }
}

}  // namespace
}  // namespace vexo::http
