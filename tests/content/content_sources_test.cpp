/*
 * Checks how content paths become URLs, which bases are offered, and how one GET turns statuses,
 * transport errors and oversized bodies into a body or an Error. The tests build a Sources over a
 * FakeService and run the coroutines to completion on its rig. The content base in the
 * configuration decides whether a read first asks the service for its endpoint list, and the
 * service's request count shows which way it went.
 */
#include "content/content_sources.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "endpoint_rig.hpp"
#include "support/error.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::content {
namespace {

using testkit::endpoint_list_path;
using testkit::EndpointRig;
using testkit::unreachable;
using vexo::testkit::FakeService;
using vexo::testkit::Reply;

// Joins an EndpointRig to a Content that shares its client and endpoints. The default content base
// equals the rig's built-in one, which counts as none configured, so reads then go through the
// endpoint list.
struct Sources {
  explicit Sources(FakeService& service, std::string content_base = config::builtin_content_base())
      : rig(service.base_url(), config::builtin_content_base()) {
    config::Config config;
    config.content_base = std::move(content_base);
    content = Content{rig.client, std::make_shared<async::RwLock<config::Config>>(std::move(config)),
                      rig.endpoints};
  }
  std::string url(std::string path) { return rig.run(content_url(content, std::move(path))); }
  std::vector<std::string> bases() { return rig.run(content_bases(content)); }

  // Declared before content, so it is built first, when the constructor body needs it, and
  // destroyed last.
  EndpointRig rig;
  Content content;
};

// Only the first endpoint states a weight, 200; the second gets the default of 100. When neither
// answers its probe, the weights put the first one ahead. The doubled braces are literal braces to
// fmt.
std::string two_endpoints(const std::string& first, const std::string& second) {
  return fmt::format(R"({{"endpoints":[{{"url":"{}","weight":200}},{{"url":"{}"}}]}})", first, second);
}

TEST(ContentSourcesTest, ContentUrlPrefersConfiguredBaseThenFirstEndpointThenBuiltin) {
  const std::string first = unreachable("/first"), second = unreachable("/second");
  const std::string builtin = config::builtin_content_base();
  struct Case {
    const char* name;
    std::string content_base;  // the built-in base means none configured
    std::string list;          // "" : the service fails the list
    std::string path;
    std::string expected;
    // Counts every request the service sees. The listed endpoints are on an unreachable port, so
    // their probes never add to it.
    std::size_t list_requests;
  };
  const std::vector<Case> cases = {
      {"configured", "http://cfg.test/c", two_endpoints(first, second), "a/b.png",
       "http://cfg.test/c/a/b.png", 0},
      {"one leading slash", "http://cfg.test/c", "", "/a/b.png", "http://cfg.test/c/a/b.png", 0},
      {"two leading slashes", "http://cfg.test/c", "", "//a/b.png", "http://cfg.test/c/a/b.png", 0},
      {"empty path", "http://cfg.test/c", "", "", "http://cfg.test/c/", 0},
      {"https passthrough", builtin, two_endpoints(first, second), "https://img.test/x.png",
       "https://img.test/x.png", 0},
      {"http passthrough", "http://cfg.test/c", "", "http://img.test/x.png", "http://img.test/x.png", 0},
      {"upper-case scheme is a path", "http://cfg.test/c", "", "HTTPS://img.test/x",
       "http://cfg.test/c/HTTPS://img.test/x", 0},
      {"first endpoint", builtin, two_endpoints(first, second), "/t1/icon.png", first + "/t1/icon.png", 1},
      {"empty list", builtin, R"({"endpoints":[]})", "t1/icon.png", builtin + "/t1/icon.png", 1},
      {"list unavailable", builtin, "", "t1/icon.png", builtin + "/t1/icon.png", 1},
      {"endpoint url used as given", builtin, two_endpoints(first + "/", second), "x", first + "//x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    // With no handler the list request fails but is still counted, hence the 1 expected for "list
    // unavailable".
    if (!c.list.empty()) service.on("GET", endpoint_list_path, Reply::json(200, c.list));
    Sources sources(service, c.content_base);
    EXPECT_EQ(sources.url(c.path), c.expected);
    EXPECT_EQ(service.request_count(), c.list_requests);
  }
}

TEST(ContentSourcesTest, ContentBasesAreTheConfiguredBaseAloneOrEveryEndpoint) {
  const std::string first = unreachable("/first"), second = unreachable("/second");
  FakeService service;
  service.on("GET", endpoint_list_path, Reply::json(200, two_endpoints(first, second)));
  EXPECT_EQ(Sources(service, "http://cfg.test/c").bases(), std::vector<std::string>{"http://cfg.test/c"});
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(Sources(service).bases(), (std::vector<std::string>{first, second}));

  FakeService empty;
  empty.on("GET", endpoint_list_path, Reply::json(200, R"({"endpoints":[]})"));
  // An empty list falls back to the built-in base, so the caller still gets one base to try.
  EXPECT_EQ(Sources(empty).bases(), std::vector<std::string>{config::builtin_content_base()});
}

TEST(ContentSourcesTest, ContentGetStatusCases) {
  FakeService service;
  Sources sources(service);
  struct Case {
    unsigned status;
    std::string body;
    std::optional<std::string> error;  // none: the body comes back
    bool missing;
  };
  // Each error is a format string that takes the url. Only 404 becomes Missing, with its own
  // wording; the other failing statuses, 302 among them, name the status. An empty body with 200
  // or 204 is a success.
  const std::vector<Case> cases = {
      {200, "manifest bytes", std::nullopt, false},
      {200, "", std::nullopt, false},
      {204, "", std::nullopt, false},
      {404, "nothing", "{} is not in the bucket", true},
      {403, "denied", "GET {}: HTTP 403", false},
      {500, "", "GET {}: HTTP 500", false},
      {503, "busy", "GET {}: HTTP 503", false},
      {302, "", "GET {}: HTTP 302", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string url = service.url(fmt::format("/game-content/{}.json", c.status));
    service.on("GET", fmt::format("/game-content/{}.json", c.status), Reply::text(c.status, c.body));
    try {
      EXPECT_EQ(sources.rig.run(content_get(sources.content, url)), c.body);
      // Reached only when the read did not throw, so an expected error that never came fails here.
      EXPECT_FALSE(c.error.has_value());
    } catch (const Error& e) {
      ASSERT_TRUE(c.error.has_value()) << e.text();
      // The format string comes from the table at run time, which fmt accepts only through
      // fmt::runtime.
      EXPECT_EQ(e.text(), fmt::format(fmt::runtime(*c.error), url));
      EXPECT_EQ(e.is(ErrorKind::Missing), c.missing);
    }
  }
  for (const auto& request : service.requests()) EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST(ContentSourcesTest, ContentGetTransportAndBodyFailures) {
  FakeService service;
  Sources sources(service);
  // Runs a read that has to fail and hands back its Error. If the read succeeds, the test is
  // marked failed and a placeholder Error lets the remaining checks run.
  auto failure = [&](std::string url, std::optional<std::uint64_t> limit = std::nullopt) -> Error {
    try {
      sources.rig.run(content_get(sources.content, std::move(url), limit));
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the read succeeded";
    return Error("none");
  };

  const std::string refused = unreachable("/game-content/a.json");
  const Error transport = failure(refused);
  // Two links at least: the "GET url" context on top and the transport's own cause beneath it.
  ASSERT_GE(transport.chain().size(), 2u);
  EXPECT_EQ(transport.message(), "GET " + refused);
  EXPECT_FALSE(transport.is(ErrorKind::Missing));

  Reply cut = Reply::text(200, std::string(1000, 'x'));
  cut.close_after = 10;
  service.on("GET", "/cut", cut);
  const Error truncated = failure(service.url("/cut"));
  EXPECT_FALSE(truncated.message().starts_with("GET ")) << truncated.text();

  // A declared length past the cap fails before the body; a chunked body fails as it grows.
  Reply declared = Reply::text(200, std::string(2000, 'x'));
  Reply chunked = declared;
  // The 2000 bytes go out in pieces of 500, so with a limit of 1999 three pieces (1500 bytes) fit
  // and the fourth goes over.
  chunked.chunked = true;
  chunked.piece_size = 500;
  service.on("GET", "/declared", declared);
  service.on("GET", "/chunked", chunked);
  for (const char* path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(path);
    // The limit is inclusive: 2000 bytes pass a limit of 2000 and fail one of 1999.
    EXPECT_EQ(sources.rig.run(content_get(sources.content, service.url(path), 2000)).size(), 2000u);
    const Error capped = failure(service.url(path), 1999);
    // The last link is the innermost cause, so this check holds whether or not a context was added
    // above it.
    EXPECT_EQ(capped.chain().back(), "the reply body is larger than the limit of 1999 bytes");
  }
  const Error chunked_capped = failure(service.url("/chunked"), 1999);
  EXPECT_EQ(chunked_capped.chain().size(), 1u) << chunked_capped.text();
}

}  // namespace
}  // namespace vexo::content
