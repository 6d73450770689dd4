/*
 * Exercises the WebSocket client against real servers on the loopback interface, and checks what
 * both ends saw. The scripted peer runs on the server's own thread, so whatever it shares with a
 * test goes through a mutex, an atomic or a promise. Client coroutines usually run to their end
 * inside run_alone or failure_of, and their results are compared afterwards in the plain test
 * body. Peers that hold sockets have to let go of them before their server is destroyed, which
 * makes the order of declaration and cleanup matter. One test steps the client's loop by hand, to
 * make two events fall due together.
 */
#include "support/http/websocket_client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/http/handed_over.hpp"
#include "support/http/websocket.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/test_loop.hpp"

#include <fmt/format.h>

namespace vexo::http {
namespace {

namespace asio = boost::asio;
using testkit::failure_of;
using testkit::run_alone;
using Kind = WebSocketMessage::Kind;

// A gateway on 127.0.0.1 whose behaviour after the upgrade each test scripts.
class Gateway {
 public:
  // The routes capture this and lock mutex_, so the recording fields are declared ahead of server_
  // and exist before its thread can run a handler. They also go after it, since members are
  // destroyed in reverse order.
  explicit Gateway(WebSocketTask on_open, WebSocketLimits limits = {})
      : server_(Router()
                    .add("GET", "/v1/gateway",
                         [this, on_open, limits](Request request) -> asio::awaitable<Response> {
                           {
                             // Recorded before the handshake is checked, so a refused upgrade
                             // leaves its headers here too. The block ends the lock before the
                             // coroutine goes on. A later handshake overwrites an earlier one.
                             std::lock_guard lock(mutex_);
                             handshake_ = request.headers;
                             target_ = request.target;
                           }
                           // A refusal goes out as an ordinary HTTP reply, and on_open is not run
                           // for it.
                           if (auto refusal = check_websocket_handshake(request)) co_return *refusal;
                           co_return accept_websocket(request, on_open, limits);
                         })
                    .add("GET", "/refuse",
                         [](Request) -> asio::awaitable<Response> { co_return Response::text(401, "no"); })
                    .add("GET", "/silent", [this](Request) -> asio::awaitable<Response> {
                      Response reply;
                      // Keeps the connection open and never answers the handshake.
                      reply.take_over = [this](Connection c) {
                        // Runs when the connection is handed over, outside the handler, so it
                        // takes the lock itself. Storing the connection keeps it open: the client
                        // then sees silence, not a disconnect.
                        std::lock_guard lock(mutex_);
                        held_.push_back(std::make_shared<Connection>(std::move(c)));
                      };
                      co_return reply;
                    })) {}

  // The server's thread adds to the held connections under the lock and still runs here.
  ~Gateway() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }

  std::string url(std::string_view path = "/v1/gateway") const {
    return fmt::format("ws://127.0.0.1:{}{}", server_.port(), path);
  }
  std::uint16_t port() const { return server_.port(); }
  Headers handshake() const {
    std::lock_guard lock(mutex_);
    return handshake_;
  }
  std::string target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }

 private:
  mutable std::mutex mutex_;
  Headers handshake_;
  std::string target_;
  vexo::testkit::ServerThread server_;
  // After the server: held connections must go while its io_context still stands.
  std::vector<std::shared_ptr<Connection>> held_;
};

// The coroutine owns the socket by value, so the connection lasts as long as this loop. A read
// that gives no message ends it.
asio::awaitable<void> echo(WebSocket ws) {
  while (auto message = co_await ws.read()) {
    if (message->data == "close please") {
      // 4001 lies in the range 4000 to 4999 that the protocol leaves to applications. The loop
      // goes back to read() after this and ends there, once no further message comes.
      co_await ws.close(4001, "bye");
    } else if (message->data == "binary please") {
      co_await ws.write_binary("\x01\x02");
    } else {
      co_await ws.write_text("echo: " + message->data);
    }
  }
}

// The set of names is compared for equality, so a header the client added by itself, such as a
// User-Agent, would fail the test just as a missing one would.
TEST(WebSocketClient, SendsExactlyTheHandshakeHeadersGiven) {
  Gateway gateway(echo);
  WebSocketOptions options;
  options.headers.add("Authorization", "Bearer session-token");
  // The coroutine reaches the locals through the lambda's captures. The lambda is a temporary, but
  // it lives to the end of this statement, and run_alone has finished the coroutine by then.
  run_alone([&]() -> asio::awaitable<void> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), options);
    co_await ws->close();
  }());

  Headers seen = gateway.handshake();
  std::set<std::string> names;
  for (const auto& [name, value] : seen) {
    std::string lower;
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast to unsigned char first.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "connection", "upgrade", "sec-websocket-version",
                                          "sec-websocket-key", "authorization"}));
  EXPECT_EQ(seen.find("Host"), fmt::format("127.0.0.1:{}", gateway.port()));
  EXPECT_EQ(seen.find("Authorization"), "Bearer session-token");
  EXPECT_EQ(seen.find("Sec-WebSocket-Version"), "13");
  // The key is 16 random bytes in base64: five groups of three bytes give 20 characters, and the
  // last byte with its padding gives 4 more. A missing key counts as length 0 and fails here
  // instead of throwing.
  EXPECT_EQ(seen.find("Sec-WebSocket-Key").value_or("").size(), 24u);

  options.headers.add("User-Agent", "vexo-launcher/26.815.83");
  run_alone([&]() -> asio::awaitable<void> {
    // The client returned by the inner co_await is a temporary that lives to the end of the full
    // expression, so it outlasts the close it is waiting for.
    co_await (co_await WebSocketClient::connect(gateway.url(), options))->close();
  }());
  EXPECT_EQ(gateway.handshake().find("User-Agent"), "vexo-launcher/26.815.83");
}

TEST(WebSocketClient, RefusesHeaderValuesThatCannotStand) {
  Gateway gateway(echo);
  WebSocketOptions options;
  // A line break inside a value would end the header line and let the rest pass as a header of its
  // own.
  options.headers.add("Authorization", "Bearer a\nb");
  Error error = failure_of(WebSocketClient::connect(gateway.url(), options));
  EXPECT_EQ(error.text().find("Bearer"), std::string::npos) << "the value may be a secret";
  // The route records the headers of any request that reaches it, so an empty set shows that the
  // connect failed before a handshake was served.
  EXPECT_TRUE(gateway.handshake().empty());
}

TEST(WebSocketClient, TextAndBinaryMessagesGoBothWays) {
  Gateway gateway(echo);
  // Both messages are carried out of the coroutine and checked below. ASSERT macros contain a
  // plain return, which a coroutine may not use, so checks are best kept outside.
  auto [first, second] = run_alone([&]() -> asio::awaitable<std::pair<WebSocketMessage, WebSocketMessage>> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), WebSocketOptions());
    co_await ws->write_text(R"({"type":"presence"})");
    auto text = co_await ws->read();
    co_await ws->write_text("binary please");
    auto binary = co_await ws->read();
    co_await ws->close();
    co_return std::pair{text, binary};
  }());
  EXPECT_EQ(first.kind, Kind::Text);
  EXPECT_EQ(first.data, R"(echo: {"type":"presence"})");
  EXPECT_EQ(second.kind, Kind::Binary);
  EXPECT_EQ(second.data, "\x01\x02");
}

TEST(WebSocketClient, TheServersCloseCodeAndReasonReachTheCaller) {
  Gateway gateway(echo);
  auto [closing, after] = run_alone([&]() -> asio::awaitable<std::pair<WebSocketMessage, std::string>> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), WebSocketOptions());
    co_await ws->write_text("close please");
    auto message = co_await ws->read();
    // Stays empty if the second read does not throw, and the last comparison then fails. The close
    // itself arrives as a message; reading past it is the error.
    std::string again;
    try {
      co_await ws->read();
    } catch (const Error& e) {
      again = e.text();
    }
    co_return std::pair{message, again};
  }());
  EXPECT_EQ(closing.kind, Kind::Close);
  ASSERT_TRUE(closing.close.has_value());
  EXPECT_EQ(closing.close->code, 4001);
  EXPECT_EQ(closing.close->reason, "bye");
  EXPECT_EQ(after, "the WebSocket connection is closed");
}

TEST(WebSocketClient, ClosingWhileAReadWaitsEndsTheRead) {
  // Declared before the gateway, so it outlives the server's thread, which sets it.
  std::promise<std::optional<WebSocket::CloseReason>> server_saw;
  Gateway gateway([&](WebSocket ws) -> asio::awaitable<void> {
    while (co_await ws.read()) {
    }
    server_saw.set_value(ws.peer_close());
  });
  WebSocketMessage ended = run_alone([&]() -> asio::awaitable<WebSocketMessage> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), WebSocketOptions());
    auto executor = co_await asio::this_coro::executor;
    // Runs the read as a second coroutine on the same executor, so that it can be pending while
    // this one closes the connection.
    auto reading = asio::co_spawn(executor, ws->read(), asio::use_future);
    std::optional<CloseReason> logout = CloseReason{.code = 1000, .reason = "logout"};
    co_await ws->close(std::move(logout));
    // Waiting on the future directly would block the one thread that has to finish the read.
    // Polling with a zero timeout and posting in between gives the loop a turn on every pass.
    while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await asio::post(executor, asio::use_awaitable);
    }
    co_return reading.get();
  }());
  EXPECT_EQ(ended.kind, Kind::Close);
  // Blocks until the handler on the server's thread has left its read loop, which may be later
  // than the client's own close.
  auto saw = server_saw.get_future().get();
  ASSERT_TRUE(saw.has_value());
  EXPECT_EQ(saw->code, 1000);
  EXPECT_EQ(saw->reason, "logout");
}

TEST(WebSocketClient, MessageAndFrameLimitsAreSeparate) {
  struct Case {
    std::size_t size;
    // Becomes the server's write buffer, which decides how a message is cut into frames. At 128
    // KiB the 5000 bytes go out as one frame; at 500 they are split into pieces that fit a frame
    // limit of 1000.
    std::size_t server_frame;
    std::uint64_t message_limit;
    // The last case sits just past 65535, the largest length the 16-bit form of a frame header can
    // hold, so 70000 has to travel in the 64-bit form and still be measured correctly.
    std::uint64_t frame_limit;
    std::string error;  // empty: the message arrives
  } cases[] = {
      {5000, 128 * 1024, 1000, 1'000'000, "a WebSocket message is over the limit of 1000 bytes"},
      {5000, 128 * 1024, 1'000'000, 1000, "a WebSocket frame of 5000 bytes is over the limit of 1000 bytes"},
      {5000, 500, 1'000'000, 1000, ""},
      {70'000, 128 * 1024, 1'000'000, 65'536,
       "a WebSocket frame of 70000 bytes is over the limit of 65536 bytes"},
  };
  for (const Case& c : cases) {
    WebSocketLimits limits;
    limits.write_buffer = c.server_frame;
    Gateway gateway(
        [size = c.size](WebSocket ws) -> asio::awaitable<void> {
          co_await ws.write_text(std::string(size, 'm'));
          // Keeps the socket alive until the client is done. Returning right after the write would
          // drop the connection without a closing handshake.
          while (co_await ws.read()) {
          }
        },
        limits);
    WebSocketOptions options;
    options.message_limit = c.message_limit;
    options.frame_limit = c.frame_limit;
    // A named lambda, because the coroutine uses its captures and is run further down. In the
    // failing cases read() throws and the close is not reached.
    auto work = [&]() -> asio::awaitable<std::size_t> {
      auto ws = co_await WebSocketClient::connect(gateway.url(), options);
      auto message = co_await ws->read();
      co_await ws->close();
      co_return message.data.size();
    };
    if (c.error.empty()) {
      EXPECT_EQ(run_alone(work()), c.size);
    } else {
      EXPECT_EQ(failure_of(work()).text(), c.error);
    }
  }
}

TEST(WebSocketClient, AConnectionThatEndsWithoutClosingFailsTheRead) {
  // Returning at once destroys the WebSocket, so the connection ends with no close frame sent.
  Gateway gateway([](WebSocket) -> asio::awaitable<void> { co_return; });
  Error error = failure_of([&]() -> asio::awaitable<void> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), WebSocketOptions());
    co_await ws->read();
  }());
  EXPECT_EQ(error.text(), "the connection was reset without a closing handshake");
}

// A gateway that holds the handshake's reply until the test lets it go, then greets at once.
struct HeldGateway {
  HeldGateway()
      : server(Router().add("GET", "/v1/gateway", [this](Request request) -> asio::awaitable<Response> {
          // Set before the wait, so the test can tell that the handshake has arrived while the
          // reply is still held back.
          reached = true;
          // Blocks the server's thread itself, not just this coroutine, so nothing else on that
          // thread moves until the gate opens.
          reply.wait();
          co_return accept_websocket(request, [this](WebSocket ws) -> asio::awaitable<void> {
            co_await ws.write_text("hello");
            // Set after the write has completed, so by then the greeting has been handed to the
            // server's socket.
            greeted = true;
            while (auto message = co_await ws.read()) co_await ws.write_text("echo: " + message->data);
          });
        })) {}
  // Before the server goes: a held reply would keep it from stopping.
  ~HeldGateway() { reply.open(); }

  // The flags and the gate are declared before the server, so they are still there while its
  // thread winds down.
  std::atomic<bool> reached{false};
  std::atomic<bool> greeted{false};
  testkit::Gate reply;
  vexo::testkit::ServerThread server;
};

// The handshake's reply and the connect timeout's expiry are both waiting when the loop next runs,
// the reply first: the connection is handed over open, and the expiry that was already on its way
// leaves it alone.
TEST(WebSocketClient, AConnectTimeoutThatExpiresAsTheConnectEndsLeavesTheConnectionOpen) {
  // The handshake has to reach the server before the timeout expires: on a machine too loaded for
  // that, the attempt is made again with a longer timeout.
  for (const Millis timeout : {Millis(500), Millis(2000), Millis(8000)}) {
    SCOPED_TRACE(fmt::format("connect timeout {} ms", timeout.count()));
    testkit::TestLoop loop;
    HeldGateway gateway;
    WebSocketOptions options;
    options.connect_timeout = timeout;
    // Taken before the connect starts, so the client's real deadline is slightly later than
    // started + timeout. The extra 50 ms further down covers that gap.
    const auto started = std::chrono::steady_clock::now();
    auto connected = loop.start_pending(WebSocketClient::connect(
        fmt::format("ws://127.0.0.1:{}/v1/gateway", gateway.server.port()), options));
    // Runs the client's loop just far enough to send the handshake. From here on it is left
    // unpumped until the deadline has passed.
    loop.pump_until([&] { return gateway.reached.load() || connected->finished; });
    if (connected->finished) continue;  // timed out before the server had the handshake

    // The reply and the greeting wait in the socket while the loop stands still past the deadline.
    gateway.reply.open();
    // A bound on the wait, so that a server that fails to greet ends the test instead of hanging
    // it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gateway.greeted && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gateway.greeted);
    std::this_thread::sleep_until(started + timeout + std::chrono::milliseconds(50));
    // Only now does the loop see the reply and the expired timer, both ready in the same turn.
    loop.pump_until([&] { return connected->finished; });
    std::unique_ptr<WebSocketClient> ws = connected->get();
    // Lets handlers that are already due run, the expiry's among them, before the connection is
    // tried out.
    loop.run_ready();

    // The greeting may have come in with the handshake's reply; a round trip needs the socket.
    auto talk = loop.start_pending([](WebSocketClient& ws) -> asio::awaitable<std::string> {
      std::string heard = (co_await ws.read()).data;
      co_await ws.write_text("still there?");
      co_return heard + ", " + (co_await ws.read()).data;
    }(*ws));
    loop.pump_until([&] { return talk->finished; });
    EXPECT_EQ(talk->get(), "hello, echo: still there?");
    auto closing = loop.start_pending(ws->close());
    loop.pump_until([&] { return closing->finished; });
    return;
  }
  // Reached when all three attempts timed out before the handshake arrived; an attempt that got
  // through has returned above.
  FAIL() << "the handshake never reached the server before the connect timeout";
}

// The scheme in any case; the Host header names the authority as written; the path and query go
// to the server as written and the fragment stays behind.
TEST(WebSocketClient, ConnectsWhereTheUrlSays) {
  Gateway gateway(echo);
  const std::string authority = fmt::format("127.0.0.1:{}", gateway.port());
  run_alone([&]() -> asio::awaitable<void> {
    auto ws = co_await WebSocketClient::connect("WS://" + authority + "/v1/gateway?token=a%20b&x#part",
                                                WebSocketOptions());
    co_await ws->close();
  }());
  EXPECT_EQ(gateway.target(), "/v1/gateway?token=a%20b&x");
  EXPECT_EQ(gateway.handshake().find("Host"), authority);
}

TEST(WebSocketClient, RefusesUrlsItCannotConnectTo) {
  struct Case {
    std::string url;
    std::string error;
  };
  // The general message covers text that does not read as a WebSocket URL at all, including the
  // port "8a" and the unclosed bracket. Where a particular part is at fault, such as the scheme,
  // the user information, an empty host or an empty port, the message names that part.
  const Case cases[] = {
      {"gateway.example", "gateway.example is not a WebSocket URL"},
      {"ws:gateway", "ws:gateway is not a WebSocket URL"},
      {"ws://gate way/", "ws://gate way/ is not a WebSocket URL"},
      {"https://gateway.example/", "unsupported URL scheme \"https\""},
      {"ws://player:secret@gateway.example/", "ws://player:secret@gateway.example/ carries user information"},
      {"ws://:80/", "ws://:80/ has no host"},
      {"ws://gateway.example:/", "ws://gateway.example:/ has no valid port"},
      {"ws://gateway.example:8a/", "ws://gateway.example:8a/ is not a WebSocket URL"},
      {"ws://gateway.example:80abc", "ws://gateway.example:80abc is not a WebSocket URL"},
      {"ws://[::1/", "ws://[::1/ is not a WebSocket URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(WebSocketClient::connect(c.url, {})).text(), c.error) << c.url;
  }
}

TEST(WebSocketClient, ConnectFailures) {
  Gateway gateway(echo);
  EXPECT_EQ(failure_of(WebSocketClient::connect(gateway.url("/refuse"), {})).text(),
            "the server answered the handshake with HTTP 401");
  EXPECT_NE(failure_of(WebSocketClient::connect("http://127.0.0.1/v1/gateway", {})).text().find("scheme"),
            std::string::npos);
  EXPECT_EQ(failure_of(WebSocketClient::connect("ws:///v1/gateway", {})).text(),
            "ws:///v1/gateway has no host");

  asio::io_context io;
  // Port 0 lets the kernel pick a free port. The number has to be read before the acceptor closes,
  // and afterwards nothing listens there, so a connect is turned away.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto closed_port = acceptor.local_endpoint().port();
  acceptor.close();
  Error refused = failure_of(WebSocketClient::connect(fmt::format("ws://127.0.0.1:{}/", closed_port), {}));
  // A refused connection has to be told apart from one that ran out of time.
  EXPECT_FALSE(refused.is(ErrorKind::Timeout)) << refused.text();

  WebSocketOptions bounded;
  bounded.connect_timeout = Millis(300);
  // The route accepts the connection and holds it without a reply, so the connect timeout is what
  // ends this attempt.
  Error silent = failure_of(WebSocketClient::connect(gateway.url("/silent"), bounded));
  EXPECT_TRUE(silent.is(ErrorKind::Timeout)) << silent.text();
}

// The keep-alive timer of the client's end of each established connection to `port`, as the
// kernel lists it: "tr" 2 is the keep-alive timer, with the hundredths of a second until it runs.
std::vector<std::pair<int, long>> client_timers(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the row of column headings.
  std::getline(table, line);
  std::vector<std::pair<int, long>> timers;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    // State 01 is an established connection. Addresses are written as hex ADDRESS:PORT, so a
    // remote field ending in :1F90 means port 8080. Matching the remote port picks the client's
    // end, because the server's end has that port as its local one.
    if (state != "01" || std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) != port) continue;
    // The field has the form tr:when, both in hex: 02:00001194 gives 2 and 4500, a keep-alive
    // timer due in 45 seconds.
    timers.emplace_back(std::stoi(timer.substr(0, 2), nullptr, 16),
                        std::stol(timer.substr(timer.find(':') + 1), nullptr, 16));
  }
  return timers;
}

TEST(WebSocketClient, KeepAliveWatchesAnIdleConnection) {
  Gateway gateway(echo);
  for (bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive ? "with keep-alive" : "without");
    WebSocketOptions options;
    if (keep_alive) options.keep_alive = std::chrono::seconds(90);
    auto timers = run_alone([&]() -> asio::awaitable<std::vector<std::pair<int, long>>> {
      auto ws = co_await WebSocketClient::connect(gateway.url(), options);
      // Read while the connection is still open; after the close it would no longer be listed as
      // established.
      auto timers = client_timers(gateway.port());
      co_await ws->close();
      co_return timers;
    }());
    // Exactly one entry also shows that the first pass left no established connection behind. It
    // has to be fatal, since timers[0] is read next.
    ASSERT_EQ(timers.size(), 1u);
    if (keep_alive) {
      EXPECT_EQ(timers[0].first, 2);
      // The first probe after 45 s of silence.
      EXPECT_GT(timers[0].second, 30 * 100);
      // The timer counts down from 4500 hundredths, half of the 90 s asked for. The lower bound
      // leaves a slow machine 15 s between connecting and reading the table.
      EXPECT_LE(timers[0].second, 45 * 100);
    } else {
      EXPECT_EQ(timers[0].first, 0);
    }
  }
}

// A peer that takes the connection and then never reads again, so it answers no close frame.
struct DeafPeer {
  // Guards held, which is filled on the server's thread and cleared on the test's.
  std::mutex mutex;
  std::vector<WebSocket> held;
  // The task captures this, so a DeafPeer has to be declared before the gateway that runs it.
  WebSocketTask on_open() {
    return [this](WebSocket ws) -> asio::awaitable<void> {
      std::lock_guard lock(mutex);
      // Moving the socket out of the coroutine keeps the connection open after the coroutine
      // returns. The lock is not held across a suspension.
      held.push_back(std::move(ws));
      co_return;
    };
  }
};

TEST(WebSocketClient, OurCloseWaitsForTheClosingPeerOnlySoLong) {
  DeafPeer peer;
  Gateway gateway(peer.on_open());
  WebSocketOptions options;
  options.close_timeout = Millis(200);
  auto [closed, read] = run_alone([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), options);
    auto executor = co_await asio::this_coro::executor;
    auto reading = asio::co_spawn(executor, ws->read(), asio::use_future);
    // Stands if close() returns without throwing, so a missing error shows up as a plain text
    // mismatch.
    std::string closed = "closed";
    try {
      co_await ws->close();
    } catch (const Error& e) {
      closed = e.text();
    }
    while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await asio::post(executor, asio::use_awaitable);
    }
    std::string read = "read";
    try {
      reading.get();
    } catch (const Error& e) {
      read = e.text();
    }
    co_return std::pair{closed, read};
  }());
  EXPECT_EQ(closed, "the server did not answer the close in time");
  // The read that was waiting ends with the same error as the close, so neither coroutine is left
  // hanging.
  EXPECT_EQ(read, "the server did not answer the close in time");
  // The peer is declared first and so destroyed after the gateway. The sockets are therefore
  // released by hand here, while the server is still there.
  std::lock_guard lock(peer.mutex);
  peer.held.clear();
}

TEST(WebSocketClient, AbortEndsAReadAtOnce) {
  DeafPeer peer;
  Gateway gateway(peer.on_open());
  std::string read = run_alone([&]() -> asio::awaitable<std::string> {
    auto ws = co_await WebSocketClient::connect(gateway.url(), WebSocketOptions());
    auto executor = co_await asio::this_coro::executor;
    auto reading = asio::co_spawn(executor, ws->read(), asio::use_future);
    ws->abort();
    // A second abort has to change nothing: the read still ends with the one error checked below.
    ws->abort();
    while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await asio::post(executor, asio::use_awaitable);
    }
    try {
      reading.get();
    } catch (const Error& e) {
      co_return e.text();
    }
    co_return "read";
  }());
  EXPECT_EQ(read, "the connection was dropped");
  std::lock_guard lock(peer.mutex);
  peer.held.clear();
}

}  // namespace
}  // namespace vexo::http
