#include "support/http/router.hpp"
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
#include <sstream>
#include <utility>
#include <vector>

namespace vexo::http {
namespace {

using namespace std::chrono_literals;
constexpr auto h2_patience = std::chrono::milliseconds(10'000);

struct CurlResult {
  int exit_code;
  std::string output;  // head (-i) and body
};

// Runs curl over cleartext HTTP/2 with prior knowledge against 127.0.0.1.
CurlResult curl_h2(std::uint16_t port, const std::string& args) {
  auto out = std::filesystem::temp_directory_path() / ("vexo_h2_" + std::to_string(port) + ".out");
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
  static Router make_router() {
    Router router;
    router.add("GET", "/healthz", [](Request r) -> asio::awaitable<Response> {
      EXPECT_EQ(r.protocol, Protocol::Http2);
      EXPECT_FALSE(r.can_upgrade());
      co_return Response::json(200, R"({"status":"ok"})");
    });
    router.add("PUT", "/echo", [](Request r) -> asio::awaitable<Response> {
      auto q = r.query.count("q") ? r.query.at("q") : "";
      co_return Response::text(
          200, fmt::format("{}|{}|{}", r.body.size(), q, r.headers.find("x-probe").value_or("")));
    });
    router.add("GET", "/big", [](Request) -> asio::awaitable<Response> {
      co_return Response::text(200, std::string(3'000'000, 'y'));
    });
    return router;
  }

 protected:
  std::string url(std::string_view path) const {
    return fmt::format("'http://127.0.0.1:{}{}'", server_.port(), path);
  }

  vexo::testing::ServerThread server_{make_router()};
};

TEST_F(Http2, CurlWithPriorKnowledgeGetsRouterReplies) {
  struct Case {
    std::string args;
    std::vector<std::string> expected;  // pieces the output must hold
    std::vector<std::string> absent;
  };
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

using Fields = std::vector<std::pair<std::string, std::string>>;

// An HTTP/2 client on nghttp2's client session over a blocking socket, for requests curl does
// not send: header blocks of any size, and connections left open.
class H2Client {
 public:
  struct Stream {
    int status = 0;
    std::string body;
    bool closed = false;
    std::uint32_t reset_code = 0;
  };

  explicit H2Client(std::uint16_t port) : conn_(port) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Client::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Client::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Client::on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Client::on_frame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Lets the client send blocks past what the server advertises.
    nghttp2_option_set_max_send_header_block_length(option, 64 * 1024 * 1024);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~H2Client() { nghttp2_session_del(session_); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  std::int32_t get(std::string_view path, Fields extra = {}) {
    Fields fields{
        {":method", "GET"}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", std::string(path)}};
    for (auto& field : extra) fields.push_back(std::move(field));
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    auto id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    streams_[id];
    return id;
  }

  // Sends what is queued and reads until `done` holds or the connection ends; false when
  // neither happened within the patience.
  bool run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + h2_patience;
    for (;;) {
      flush();
      if (done()) return true;
      if (ended_) return false;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !conn_.readable_within(left)) return false;
      std::uint8_t data[16384];
      boost::system::error_code ec;
      auto n = conn_.socket().read_some(boost::asio::buffer(data), ec);
      if (ec || nghttp2_session_mem_recv(session_, data, n) < 0) ended_ = true;
    }
  }
  bool wait_closed(std::int32_t id) {
    return run_until([&] { return streams_[id].closed; });
  }
  bool wait_ended() {
    return run_until([&] { return ended_; }) || ended_;
  }

  const Stream& stream(std::int32_t id) { return streams_[id]; }
  // The server's first SETTINGS frame.
  const std::map<std::int32_t, std::uint32_t>& server_settings() const { return settings_; }

 private:
  void flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return;
      boost::system::error_code ec;
      boost::asio::write(conn_.socket(), boost::asio::buffer(data, static_cast<std::size_t>(n)), ec);
      if (ec) ended_ = true;
    }
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* user) {
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    if (n == ":status") {
      static_cast<H2Client*>(user)->streams_[frame->hd.stream_id].status =
          std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* user) {
    static_cast<H2Client*>(user)->streams_[id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
    auto& s = static_cast<H2Client*>(user)->streams_[id];
    s.closed = true;
    s.reset_code = code;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Client*>(user);
    if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK) &&
        !self->settings_seen_) {
      self->settings_seen_ = true;
      for (std::size_t i = 0; i < frame->settings.niv; ++i)
        self->settings_[frame->settings.iv[i].settings_id] = frame->settings.iv[i].value;
    }
    return 0;
  }

  vexo::testing::RawConnection conn_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::map<std::int32_t, std::uint32_t> settings_;
  bool settings_seen_ = false;
  bool ended_ = false;
};

// A frame as it goes on the wire.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(payload.size() >> 16));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size()));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(stream >> shift));
  out += payload;
  return out;
}

constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

TEST_F(Http2, SettingsAdvertiseTheHeaderListLimit) {
  H2Client client(server_.port());
  auto id = client.get("/healthz");
  ASSERT_TRUE(client.wait_closed(id));
  EXPECT_EQ(client.stream(id).status, 200);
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
  vexo::testing::ServerThread server(Http2::make_router(), options);
  const std::string settings = frame(NGHTTP2_SETTINGS, 0, 0, "");
  // GET, indexed, in a HEADERS frame without END_HEADERS: the block never ends.
  const std::string unfinished = frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, 1, "\x82");
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"preface only", std::string(preface)},
      {"preface and settings", std::string(preface) + settings},
      {"an unfinished header block", std::string(preface) + settings + unfinished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexo::testing::RawConnection conn(server.port());
    conn.send(c.bytes);
    EXPECT_TRUE(conn.ends_within(h2_patience));
  }
}

TEST(Http2Deadlines, AConnectionWithNoOpenStreamIsClosedWhenIdle) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  vexo::testing::ServerThread server(Http2::make_router(), options);
  H2Client client(server.port());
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
    asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
    co_await wait.async_wait(asio::use_awaitable);
    co_return Response::text(200, "slow");
  });
  ServerOptions options;
  options.head_timeout = 200ms;
  options.idle_timeout = 200ms;
  vexo::testing::ServerThread server(std::move(router), options);
  H2Client client(server.port());
  auto id = client.get("/slow");
  ASSERT_TRUE(client.wait_closed(id));
  EXPECT_EQ(client.stream(id).status, 200);
  EXPECT_EQ(client.stream(id).body, "slow");
}

}  // namespace
}  // namespace vexo::http
