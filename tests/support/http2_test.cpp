#include "support/http/router.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexo::http {
namespace {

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
 protected:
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
  std::string url(std::string_view path) const {
    return fmt::format("'http://127.0.0.1:{}{}'", server_.port(), path);
  }

  testing::ServerThread server_{make_router()};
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

}  // namespace
}  // namespace vexo::http
