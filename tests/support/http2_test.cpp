/*
 * Tests the router's HTTP/2 side over real loopback connections to a ServerThread. Curl makes the
 * ordinary exchanges, H2Client those that need control over headers, bodies and windows, and raw
 * bytes those that stop before a request is complete. The deadline tests shorten the server's
 * timeouts to 200 ms but wait up to h2_patience for the outcome, so a slow machine has room when
 * the server is late to close.
 */
#include "support/http/router.hpp"
#include "tests/support/h2_client.hpp"
#include "tests/support/loopback.hpp"

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace vexo::http {
namespace {

using namespace std::chrono_literals;
using vexo::testkit::h2_patience;

struct CurlResult {
  // What std::system returns: a wait status and not curl's own code, though 0 still means that
  // curl succeeded.
  int exit_code;
  std::string output;  // head (-i) and body
};

// Runs curl over cleartext HTTP/2 with prior knowledge against 127.0.0.1.
CurlResult curl_h2(std::uint16_t port, const std::string& args) {
  // Named after the port, so that servers up at the same time do not share a file; calls against
  // one server have to run one after another.
  auto out = std::filesystem::temp_directory_path() / ("vexo_h2_" + std::to_string(port) + ".out");
  // args goes to the shell as it stands, so a caller must quote what the shell would take apart,
  // as url() does for the "?" of a query. -i puts the response head in front of the body in the
  // output.
  auto command = fmt::format("curl -s -i --http2-prior-knowledge -o '{}' {}", out.string(), args);
  int rc = std::system(command.c_str());
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(out);
  return {rc, text.str()};
}

class Http2 : public ::testing::Test {
 public:
  // Static and public, so that tests which start a server with options of their own can use the
  // same routes without the fixture.
  static Router make_router() {
    Router router;
    router.add("GET", "/healthz", [](Request r) -> asio::awaitable<Response> {
      // EXPECT and not ASSERT: ASSERT leaves by a plain return, which a coroutine may not contain.
      EXPECT_EQ(r.protocol, Protocol::Http2);
      EXPECT_FALSE(r.can_upgrade());
      co_return Response::json(200, R"({"status":"ok"})");
    });
    router.add("PUT", "/echo", [](Request r) -> asio::awaitable<Response> {
      auto q = r.query.count("q") ? r.query.at("q") : "";
      // Shows what reached the handler: the body "hello" with q=a+b and "X-Probe: yes" gives "5|a
      // b|yes", and a body alone leaves the last two parts empty.
      co_return Response::text(
          200, fmt::format("{}|{}|{}", r.body.size(), q, r.headers.find("x-probe").value_or("")));
    });
    router.add("GET", "/big", [](Request) -> asio::awaitable<Response> {
      // Far more than the default window of 65,535 bytes, so a client has to keep opening its
      // window to get it all.
      co_return Response::text(200, std::string(3'000'000, 'y'));
    });
    return router;
  }

 protected:
  std::string url(std::string_view path) const {
    return fmt::format("'http://127.0.0.1:{}{}'", server_.port(), path);
  }

  vexo::testkit::ServerThread server_{make_router()};
};

TEST_F(Http2, CurlWithPriorKnowledgeGetsRouterReplies) {
  struct Case {
    std::string args;
    std::vector<std::string> expected;  // pieces the output must hold
    std::vector<std::string> absent;
  };
  // The 405 and 404 carry no content-type. HEAD still announces the 15 bytes of {"status":"ok"}
  // but must not send them, hence "status" as the absent piece. Field names are lower case in
  // HTTP/2, so the expected ones are too, and X-Probe is found as "x-probe".
  const Case cases[] = {
      {url("/healthz"),
       {"HTTP/2 200", "content-type: application/json", "content-length: 15", R"({"status":"ok"})"},
       {}},
      {"-X POST " + url("/healthz"), {"HTTP/2 405", "allow: GET,HEAD"}, {"content-type"}},
      {url("/nowhere"), {"HTTP/2 404"}, {"content-type"}},
      {"-I " + url("/healthz"), {"HTTP/2 200", "content-length: 15"}, {"status"}},
      {"-X PUT -H 'X-Probe: yes' --data-binary 'hello' " + url("/echo?q=a+b"),
       {"HTTP/2 200", "5|a b|yes"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = curl_h2(server_.port(), c.args);
    ASSERT_EQ(result.exit_code, 0);
    for (const auto& piece : c.expected)
      EXPECT_NE(result.output.find(piece), std::string::npos) << result.output;
    for (const auto& piece : c.absent)
      EXPECT_EQ(result.output.find(piece), std::string::npos) << result.output;
  }
}

TEST_F(Http2, LargeBodiesBothWaysAndTheBodyLimit) {
  auto dir = std::filesystem::temp_directory_path();
  auto at_limit = dir / "vexo_h2_body_limit";
  auto over_limit = dir / "vexo_h2_body_over";
  // 2,097,152 bytes is 2 MiB, the largest body taken; the other file is one byte longer and must
  // get the 413.
  std::ofstream(at_limit, std::ios::binary) << std::string(2'097'152, 'x');
  std::ofstream(over_limit, std::ios::binary) << std::string(2'097'153, 'x');
  auto ok = curl_h2(server_.port(), "-X PUT --data-binary @" + at_limit.string() + " " + url("/echo"));
  auto over = curl_h2(server_.port(), "-X PUT --data-binary @" + over_limit.string() + " " + url("/echo"));
  auto big = curl_h2(server_.port(), url("/big"));
  EXPECT_NE(big.output.find("content-length: 3000000"), std::string::npos);
  EXPECT_NE(big.output.find(std::string(3'000'000, 'y')), std::string::npos);
  std::filesystem::remove(at_limit);
  std::filesystem::remove(over_limit);
  EXPECT_NE(ok.output.find("2097152||"), std::string::npos) << ok.output.substr(0, 200);
  EXPECT_NE(over.output.find("HTTP/2 413"), std::string::npos) << over.output.substr(0, 200);
  EXPECT_NE(over.output.find("Failed to buffer the request body: length limit exceeded"), std::string::npos);
}

using vexo::testkit::Fields;
using vexo::testkit::H2Client;

// A frame as it goes on the wire.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  // The nine-byte frame head: a 24-bit length, type, flags and a 32-bit stream id, high byte
  // first. Each cast keeps the low eight bits, so a payload of 300 bytes (0x12C) gives 00 01 2C.
  out.push_back(static_cast<char>(payload.size() >> 16));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size()));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(stream >> shift));
  out += payload;
  return out;
}

// The fixed bytes with which an HTTP/2 client must open a connection, before its first frame.
constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

TEST_F(Http2, SettingsAdvertiseTheHeaderListLimit) {
  H2Client client(server_.port());
  auto id = client.get("/healthz");
  ASSERT_TRUE(client.wait_closed(id));
  EXPECT_EQ(client.stream(id).status, 200);
  // SETTINGS is the first frame a server sends, so it has been read by the time a reply is
  // complete.
  auto settings = client.server_settings();
  ASSERT_TRUE(settings.contains(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE));
  EXPECT_EQ(settings.at(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), ServerOptions{}.header_limit);
}

TEST_F(Http2, HeaderListsPastTheLimitGet431AndTheConnectionGoesOn) {
  // Distinct values, so the sender cannot index them: a long block, over CONTINUATION frames.
  Fields literal;
  for (int i = 0; i < 4; ++i) literal.emplace_back(fmt::format("x-big-{}", i), std::string(6000, 'a' + i));
  // One field repeated: a few bytes each on the wire once indexed, 3 KB each decoded.
  Fields indexed(300, {"x-pad", std::string(2900, 'p')});
  struct Case {
    std::string name;
    Fields fields;
    int status;
  };
  // HTTP/2 counts a header list decoded, as name plus value plus 32 for each field. That is 12,037
  // for x-big, over 24,000 for the four literal fields and 300 * 2,937 = 881,100 for the indexed
  // ones. Counting only the compressed bytes would let the last case through.
  const Case cases[] = {
      {"within the limit", {{"x-big", std::string(12000, 'b')}}, 200},
      {"long block", literal, 431},
      {"indexed fields", indexed, 431},
  };
  H2Client client(server_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = client.get("/healthz", c.fields);
    ASSERT_TRUE(client.wait_closed(id));
    EXPECT_EQ(client.stream(id).status, c.status);
  }
  // The server read every block to the end, so header compression is still in step.
  auto id = client.get("/healthz");
  ASSERT_TRUE(client.wait_closed(id));
  EXPECT_EQ(client.stream(id).status, 200);
  EXPECT_EQ(client.stream(id).body, R"({"status":"ok"})");
}

TEST(Http2Deadlines, ConnectionsWithoutARequestHeadAreClosed) {
  ServerOptions options;
  options.head_timeout = 200ms;
  vexo::testkit::ServerThread server(Http2::make_router(), options);
  const std::string settings = frame(NGHTTP2_SETTINGS, 0, 0, "");
  // GET, indexed, in a HEADERS frame without END_HEADERS: the block never ends.
  const std::string unfinished = frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, 1, "\x82");
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Each case gets one step further and then falls silent. None completes a request head, so the
  // head timeout has to cover them all.
  const Case cases[] = {
      {"preface only", std::string(preface)},
      {"preface and settings", std::string(preface) + settings},
      {"an unfinished header block", std::string(preface) + settings + unfinished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexo::testkit::RawConnection conn(server.port());
    conn.send(c.bytes);
    EXPECT_TRUE(conn.ends_within(h2_patience));
  }
}

TEST(Http2Deadlines, AConnectionWithNoOpenStreamIsClosedWhenIdle) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  vexo::testkit::ServerThread server(Http2::make_router(), options);
  H2Client client(server.port());
  // The second request must still be served on the same connection: one finished reply does not
  // end it, only the idle time after the last.
  for (int i = 0; i < 2; ++i) {
    auto id = client.get("/healthz");
    ASSERT_TRUE(client.wait_closed(id));
    EXPECT_EQ(client.stream(id).status, 200);
  }
  EXPECT_TRUE(client.wait_ended());
}

TEST(Http2Deadlines, NoDeadlineCoversAHandler) {
  Router router;
  router.add("GET", "/slow", [](Request) -> asio::awaitable<Response> {
    // Five times either timeout below, so if one of them still ran while the handler works, the
    // connection would be gone before the reply.
    asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
    co_await wait.async_wait(asio::use_awaitable);
    co_return Response::text(200, "slow");
  });
  ServerOptions options;
  options.head_timeout = 200ms;
  options.idle_timeout = 200ms;
  vexo::testkit::ServerThread server(std::move(router), options);
  H2Client client(server.port());
  auto id = client.get("/slow");
  ASSERT_TRUE(client.wait_closed(id));
  EXPECT_EQ(client.stream(id).status, 200);
  EXPECT_EQ(client.stream(id).body, "slow");
}

Router keyed_h2_router() {
  RouteOptions keyed;
  // nullopt lets the request on to the handler; a Response is the answer in its place.
  keyed.check_sender = [](const Request& r) -> std::optional<Response> {
    if (r.headers.find("x-key") == "k") return std::nullopt;
    return Response::text(401, "no key");
  };
  auto router = Http2::make_router();
  router.add(
      "PUT", "/upload",
      [](Request r) -> asio::awaitable<Response> {
        co_return Response::text(200, std::to_string(r.body.size()));
      },
      keyed);
  return router;
}

TEST(Http2SenderCheck, AStreamWithoutTheKeyIsAnsweredUnreadAndTheConnectionTakesNoMore) {
  vexo::testkit::ServerThread server(keyed_h2_router());
  H2Client client(server.port());
  auto known = client.put("/upload", {{"x-key", "k"}}, 5, true);
  ASSERT_TRUE(client.wait_closed(known));
  EXPECT_EQ(client.stream(known).body, "5");
  // Announces a megabyte and sends none of it.
  auto stranger = client.put("/upload", {}, 0, false);
  // This request has no body bytes out and its stream is not ended, so the reply must come while
  // the request is still open; a server that waited for the body would not get here.
  ASSERT_TRUE(client.wait_closed(stranger));
  EXPECT_EQ(client.stream(stranger).status, 401);
  EXPECT_EQ(client.stream(stranger).body, "no key");
  // A server that answers early may reset the stream with NO_ERROR, which says that the rest of
  // the body is not wanted while the reply stands as complete.
  EXPECT_EQ(client.stream(stranger).reset_code, NGHTTP2_NO_ERROR);
  EXPECT_TRUE(client.wait_ended());
}

TEST(Http2Deadlines, AStreamThatNeverEndsOrAReplyThatCannotGoOutEndsTheConnection) {
  ServerOptions options;
  options.body_timeout = 200ms;
  options.write_timeout = 200ms;
  vexo::testkit::ServerThread server(keyed_h2_router(), options);
  {
    H2Client client(server.port());
    // The key gets the request past the sender check, so its body is really waited for. Ten bytes
    // go out without an end, which leaves it to body_timeout to close the connection.
    client.put("/upload", {{"x-key", "k"}}, 10, false);
    EXPECT_TRUE(client.wait_ended());
  }
  {
    // A receive window of zero: the reply's body can never be sent.
    H2Client client(server.port(), 0);
    // Flow control holds back only DATA frames, so the reply's head can still go out; the
    // 3,000,000 bytes behind it stay stuck until write_timeout.
    client.get("/big");
    EXPECT_TRUE(client.wait_ended());
  }
}

}  // namespace
}  // namespace vexo::http
