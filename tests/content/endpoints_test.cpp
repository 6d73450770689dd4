/*
 * Checks how content endpoints are fetched, probed, ordered, refreshed and demoted, over real HTTP
 * on loopback. Most tests give a FakeService an endpoint list, point an EndpointRig at it, run a
 * reader or a report, and then look at the resulting state, the requests the service recorded, or
 * the captured log. Time in the rig moves only when a test advances it, so a reply held behind a
 * Gate gets an exact latency. The tests of probes in parallel use silent connections, real delays
 * or worker threads instead.
 */
#include "content/endpoints.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "endpoint_rig.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/log.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::content {
namespace {

using namespace std::chrono_literals;
using testkit::endpoint_list_path;
using testkit::EndpointRig;
using testkit::Gate;
using testkit::unreachable;
using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

// The values go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string endpoint_json(const std::string& url, int weight = 100, const std::string& region = "eu") {
  return fmt::format(R"({{"url":"{}","region":"{}","weight":{}}})", url, region, weight);
}

// The rest is pasted straight after the endpoints array, so it has to start with its own comma, as
// in ,"ttl":30.
std::string list_json(const std::vector<std::string>& endpoints, const std::string& rest = "") {
  return fmt::format(R"({{"endpoints":[{}]{}}})", fmt::join(endpoints, ","), rest);
}

std::vector<std::string> urls_of(const EndpointState& state) {
  std::vector<std::string> urls;
  for (const auto& entry : state.entries) urls.push_back(entry.url);
  return urls;
}

// Follows the current order of the entries, so an index here names the same endpoint as in
// urls_of.
std::vector<std::uint32_t> failures_of(const EndpointState& state) {
  std::vector<std::uint32_t> counts;
  for (const auto& entry : state.entries) counts.push_back(entry.failures);
  return counts;
}

// Sends the body in 64 KiB pieces with no declared length, so a size limit is met while the body
// is being read and not from the head.
Reply chunked(Reply reply) {
  reply.chunked = true;
  reply.piece_size = 64 * 1024;
  return reply;
}

// Counts list fetches apart from probes, which may go to the same service; each comparison adds 0
// or 1.
std::size_t list_requests(const FakeService& service) {
  std::size_t n = 0;
  for (const auto& request : service.requests()) n += request.path == endpoint_list_path;
  return n;
}

// The weights are set against the expected order: c has 5000 but never answers, so it comes last,
// and a has 1000 but is the slowest to answer. Endpoint d replies 404, which still counts as an
// answer.
TEST(EndpointsTest, OrdersByLatencyThenWeightForThoseThatDidNotAnswer) {
  // One service per endpoint, so each reply can be held back on its own while time moves.
  FakeService service, a, b, d;
  Gate gate_a, gate_b, gate_d;
  a.on("GET", "/catalog.json", [&](const RecordedRequest&) {
    gate_a.wait();
    return Reply::text(200, "x");
  });
  b.on("GET", "/catalog.json", [&](const RecordedRequest&) {
    gate_b.wait();
    return Reply::text(200, "x");
  });
  d.on("GET", "/catalog.json", [&](const RecordedRequest&) {
    gate_d.wait();
    return Reply::text(404, "");
  });
  const std::string c = unreachable("/c");
  service.on("GET", endpoint_list_path,
             Reply::json(200, list_json({endpoint_json(a.base_url(), 1000), endpoint_json(b.base_url(), 1),
                                         endpoint_json(c, 5000), endpoint_json(d.base_url(), 1)})));
  log::Capture capture;
  EndpointRig rig(service.base_url());
  auto best = rig.start(rig.endpoints->best_endpoint_url());

  // Makes a condition that holds once the probe of this service has been logged. Replies arrive
  // from the client's thread, so moving the clock before that line appears could add the extra
  // time to the wrong probe.
  auto probed = [&](const FakeService& s) {
    return [&, url = s.url("/catalog.json")] {
      for (const auto& e : capture.find("probed", log::target::endpoints))
        if (e.field("url") == url) return true;
      return false;
    };
  };
  // All three probes must have reached their services before the clock moves, so that their
  // latencies count from the same instant.
  rig.pump_until([&] { return a.request_count() == 1 && b.request_count() == 1 && d.request_count() == 1; });
  gate_d.open();
  rig.pump_until(probed(d));
  // Endpoint b is released at 30 ms and a 20 ms later, which gives latencies of 30 and 50 ms; d
  // was already done at 0.
  rig.clock.advance(30ms);
  gate_b.open();
  rig.pump_until(probed(b));
  rig.clock.advance(20ms);
  gate_a.open();
  rig.pump_until([&] { return best->finished; });

  EXPECT_EQ(best->get(), d.base_url());
  const auto state = rig.state();
  EXPECT_EQ(urls_of(state), (std::vector<std::string>{d.base_url(), b.base_url(), a.base_url(), c}));
  ASSERT_EQ(state.entries.size(), 4u);
  EXPECT_EQ(state.entries[0].latency, 0ms);
  EXPECT_EQ(state.entries[1].latency, 30ms);
  EXPECT_EQ(state.entries[2].latency, 50ms);
  EXPECT_EQ(state.entries[3].latency, std::nullopt);
  // The list named neither a probe nor a ttl, so these two are the defaults.
  EXPECT_EQ(state.probe, "catalog.json");
  EXPECT_EQ(state.ttl, 3600s);

  std::vector<std::string> logged;
  for (const auto& e : capture.find("content endpoint", log::target::endpoints)) {
    EXPECT_EQ(e.level, log::Level::Info);
    EXPECT_EQ(e.field("region"), "eu");
    logged.push_back(*e.field("url") + " " + *e.field("latency"));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{d.base_url() + " 0.000ms", b.base_url() + " 30.000ms",
                                              a.base_url() + " 50.000ms", c + " none"}));
  const auto silent = capture.find("endpoint did not answer", log::target::endpoints);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0].field("url"), c + "/catalog.json");
  // The gate of d opened first, so its 404 is the first probe logged.
  EXPECT_EQ(capture.find("probed", log::target::endpoints).front().field("status"), "404");
}

TEST(EndpointsTest, TiesKeepTheServiceOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // url and weight, in the service's order
    std::vector<int> weights;
    std::vector<std::string> expected;
  };
  FakeService service, content;
  // The manual clock stands still during these probes, so e1 and e2 both get a latency of 0 and
  // tie.
  content.on_prefix("GET", "/", Reply::text(200, "x"));
  const std::string e1 = content.url("/e1"), e2 = content.url("/e2");
  const std::string u1 = unreachable("/u1"), u2 = unreachable("/u2"), u3 = unreachable("/u3");
  // Among silent endpoints u2 and u3 share weight 10 and stay in list order ahead of u1 with 5.
  // Among answered ones e2 stays before e1 although its weight is lower, and a weight of 900 does
  // not lift the silent u1 above them.
  const std::vector<Case> cases = {
      {"unanswered by weight, equal weights in list order", {u1, u2, u3}, {5, 10, 10}, {u2, u3, u1}},
      {"equal latencies keep list order, answered first", {u1, e2, e1}, {900, 1, 2}, {e2, e1, u1}},
      {"negative weights compare signed", {u1, u2}, {-5, 3}, {u2, u1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < c.listed.size(); ++i)
      listed.push_back(endpoint_json(c.listed[i], c.weights[i]));
    service.on("GET", endpoint_list_path, Reply::json(200, list_json(listed)));
    EndpointRig rig(service.base_url());
    EXPECT_EQ(rig.run(rig.endpoints->endpoint_urls()), c.expected);
  }
}

TEST(EndpointsTest, ProbePathJoinsTheUrlWithOneSlash) {
  struct Case {
    const char* rest;
    const char* path;
  };
  // An absent or empty probe means catalog.json. Leading slashes are dropped so that one slash
  // joins the parts, while a trailing slash is kept.
  const std::vector<Case> cases = {
      {"", "/base/catalog.json"},
      {R"(,"probe":"")", "/base/catalog.json"},
      {R"(,"probe":"//probe/here.txt")", "/base/probe/here.txt"},
      {R"(,"probe":"dir/")", "/base/dir/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    FakeService service;
    service.on("GET", endpoint_list_path,
               Reply::json(200, list_json({endpoint_json(service.url("/base"))}, c.rest)));
    EndpointRig rig(service.base_url());
    rig.run(rig.endpoints->refresh_endpoints());
    const auto seen = service.requests();
    // The list request comes first, and with a single endpoint the second request has to be its
    // probe.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, c.path);
  }
}

TEST(EndpointsTest, StalenessFollowsTheTtlCappedAtAnHour) {
  struct Case {
    const char* rest;
    std::chrono::seconds fresh_for;
  };
  // Absent and 0 both mean an hour, and larger values are cut to an hour. The last value is the
  // largest unsigned 64-bit number, which a signed 64-bit count of seconds could not hold.
  const std::vector<Case> cases = {
      {"", 3600s},
      {R"(,"ttl":0)", 3600s},
      {R"(,"ttl":7200)", 3600s},
      {R"(,"ttl":30)", 30s},
      {R"(,"ttl":18446744073709551615)", 3600s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    FakeService service;
    service.on("GET", endpoint_list_path, Reply::json(200, list_json({}, c.rest)));
    EndpointRig rig(service.base_url(), "https://builtin.test/game-content//");
    // A list without endpoints is still a successful fetch: it is kept for its ttl, and readers
    // get the built-in base with its trailing slashes removed.
    EXPECT_EQ(rig.run(rig.endpoints->best_endpoint_url()), "https://builtin.test/game-content");
    // At an age equal to the ttl the list is still fresh. With a ttl of 30 s nothing is fetched at
    // 30 s, and the extra nanosecond below brings the second request.
    rig.clock.advance(c.fresh_for);
    EXPECT_EQ(rig.run(rig.endpoints->endpoint_urls()),
              std::vector<std::string>{"https://builtin.test/game-content"});
    EXPECT_EQ(list_requests(service), 1u);
    rig.clock.advance(1ns);
    rig.run(rig.endpoints->best_endpoint_url());
    EXPECT_EQ(list_requests(service), 2u);
  }
}

TEST(EndpointsTest, FailedFirstFetchIsRetriedAfterAMinute) {
  FakeService service;
  service.on("GET", endpoint_list_path, Reply::text(500, "down"));
  log::Capture capture;
  // The slash added to the service base must not show up doubled in the GET url of the warning
  // below.
  EndpointRig rig(service.base_url() + "/");
  EXPECT_EQ(rig.run(rig.endpoints->best_endpoint_url()), "https://builtin.test/game-content");
  const auto warned = capture.find("could not read the content endpoints", log::target::endpoints);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].field("err"),
            fmt::format("GET {}{}: HTTP 500", service.base_url(), endpoint_list_path));

  // The clock goes to 30, 60 and 61 s after the failure. Only the last is beyond the minute, so
  // the count stays at 1 twice and then becomes 2.
  rig.clock.advance(30s);
  rig.run(rig.endpoints->best_endpoint_url());
  EXPECT_EQ(list_requests(service), 1u);
  rig.clock.advance(30s);
  rig.run(rig.endpoints->best_endpoint_url());
  EXPECT_EQ(list_requests(service), 1u);
  rig.clock.advance(1s);
  rig.run(rig.endpoints->best_endpoint_url());
  EXPECT_EQ(list_requests(service), 2u);
}

TEST(EndpointsTest, FailedRefreshKeepsTheListOrderAndCounts) {
  FakeService service;
  const std::string a = unreachable("/a"), b = unreachable("/b"), c = unreachable("/c");
  service.on("GET", endpoint_list_path,
             Reply::json(200, list_json({endpoint_json(a, 30), endpoint_json(b, 20), endpoint_json(c, 10)},
                                        R"(,"ttl":600,"probe":"p")")));
  EndpointRig rig(service.base_url());
  rig.run(rig.endpoints->refresh_endpoints());
  // Three failures move a to the end and one failure of b is merely counted, giving b, c, a. A
  // newly applied list would go back to a, b, c with zero counts, so a failed refresh that
  // replaced anything would show.
  for (int i = 0; i < 3; ++i) rig.run(rig.endpoints->record_endpoint_failure(a));
  rig.run(rig.endpoints->record_endpoint_failure(b));
  const auto before = rig.state();
  ASSERT_EQ(urls_of(before), (std::vector<std::string>{b, c, a}));

  struct Failure {
    const char* name;
    Reply reply;
    std::string err_prefix;
  };
  // The last body is valid JSON behind 4194305 spaces, so its size is the only reason to refuse
  // it. It is sent chunked, which makes the limit fail during the read.
  const std::vector<Failure> failures = {
      {"status", Reply::text(503, ""),
       fmt::format("GET {}{}: HTTP 503", service.base_url(), endpoint_list_path)},
      {"endpoint without url", Reply::json(200, R"({"endpoints":[{"region":"eu"}]})"),
       "decode the endpoint list: "},
      {"negative ttl", Reply::json(200, R"({"ttl":-1})"), "decode the endpoint list: "},
      {"body past the cap", chunked(Reply::json(200, std::string(max_endpoint_list_body + 1, ' ') + "{}")),
       "decode the endpoint list: the reply body is larger than the limit of 4194304 bytes"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    service.on("GET", endpoint_list_path, f.reply);
    log::Capture capture;
    const auto requests = list_requests(service);
    // One nanosecond past the ttl of 600 s makes the list stale, so the refresh really asks the
    // service.
    rig.clock.advance(600s + 1ns);
    rig.run(rig.endpoints->refresh_endpoints());
    EXPECT_EQ(list_requests(service), requests + 1);
    const auto warned = capture.find("could not read the content endpoints", log::target::endpoints);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].field("err")->starts_with(f.err_prefix)) << *warned[0].field("err");
    const auto after = rig.state();
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.probe, "p");
    EXPECT_EQ(after.ttl, 600s);
    // A failed refresh restarts the wait as a good one does: 600 s later the old list still counts
    // as fresh and no request is made.
    rig.clock.advance(600s);
    rig.run(rig.endpoints->refresh_endpoints());
    EXPECT_EQ(list_requests(service), requests + 1);
  }
}

TEST(EndpointsTest, RepeatedFailuresDemoteAndSuccessResetsInPlace) {
  FakeService service;
  const std::string a = unreachable("/a"), b = unreachable("/b"), c = unreachable("/c");
  service.on("GET", endpoint_list_path,
             Reply::json(200, list_json({endpoint_json(a, 30, "a-region"), endpoint_json(b, 20),
                                         endpoint_json(c, 10)})));
  log::Capture capture;
  EndpointRig rig(service.base_url());
  rig.run(rig.endpoints->refresh_endpoints());

  struct Step {
    const char* report;  // "fail" or "ok"
    std::string base;
    std::vector<std::string> order;
    std::vector<std::uint32_t> failures;
  };
  // The third failure sends an endpoint to the end: a counts 1, 2, 3 and the order a, b, c becomes
  // b, c, a. A base with an added slash, or one not in the list, matches no entry and changes
  // nothing. Success clears the count but does not move the endpoint back, so the next failure of
  // a counts as 1 again.
  const std::vector<Step> steps = {
      {"fail", a, {a, b, c}, {1, 0, 0}},
      {"fail", a, {a, b, c}, {2, 0, 0}},
      {"fail", a, {b, c, a}, {0, 0, 3}},
      {"fail", a + "/", {b, c, a}, {0, 0, 3}},
      {"fail", "http://elsewhere.test", {b, c, a}, {0, 0, 3}},
      {"ok", a, {b, c, a}, {0, 0, 0}},
      {"fail", b, {b, c, a}, {1, 0, 0}},
      {"fail", b, {b, c, a}, {2, 0, 0}},
      {"fail", b, {c, a, b}, {0, 0, 3}},
      {"fail", c, {c, a, b}, {1, 0, 3}},
      {"fail", b, {c, a, b}, {1, 0, 4}},
      {"fail", a, {c, a, b}, {1, 1, 4}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& step = steps[i];
    // Compared as a string_view because == on two char pointers would compare addresses.
    if (std::string_view(step.report) == "fail") {
      rig.run(rig.endpoints->record_endpoint_failure(step.base));
    } else {
      rig.run(rig.endpoints->record_endpoint_success(step.base));
    }
    const auto state = rig.state();
    EXPECT_EQ(urls_of(state), step.order);
    EXPECT_EQ(failures_of(state), step.failures);
  }
  std::vector<std::string> demoted;
  for (const auto& e : capture.find("content endpoint keeps failing; trying the others first")) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, log::target::endpoints);
    demoted.push_back(*e.field("url") + " " + *e.field("region"));
  }
  // Endpoint b is listed twice because its fourth failure warns again, although it is already last
  // and the order stays the same.
  EXPECT_EQ(demoted, (std::vector<std::string>{a + " a-region", b + " eu", b + " eu"}));
}

TEST(EndpointsTest, SingleEndpointAccumulatesFailuresWithoutMoving) {
  FakeService service;
  const std::string only = unreachable("/only");
  service.on("GET", endpoint_list_path, Reply::json(200, list_json({endpoint_json(only)})));
  log::Capture capture;
  EndpointRig rig(service.base_url());
  for (int i = 0; i < 5; ++i) rig.run(rig.endpoints->record_endpoint_failure(only));
  // Reports before any fetch find no entry; the first reader then fetches.
  EXPECT_EQ(failures_of(rig.state()), std::vector<std::uint32_t>{});
  rig.run(rig.endpoints->refresh_endpoints());
  for (int i = 0; i < 5; ++i) rig.run(rig.endpoints->record_endpoint_failure(only));
  // The count is 5 and not 10: the reports made before the list existed were not kept for later.
  EXPECT_EQ(failures_of(rig.state()), std::vector<std::uint32_t>{5});
  // With a single endpoint there are no others to try first, so passing the third failure gives no
  // warning.
  EXPECT_TRUE(capture.find("content endpoint keeps failing; trying the others first").empty());
}

TEST(EndpointsTest, ConcurrentReadersShareOneRefresh) {
  FakeService service;
  Gate gate;
  const std::string a = unreachable("/a"), b = unreachable("/b");
  service.on("GET", endpoint_list_path, [&](const RecordedRequest&) {
    gate.wait();
    return Reply::json(200, list_json({endpoint_json(a, 2), endpoint_json(b, 1)}));
  });
  EndpointRig rig(service.base_url());
  auto first = rig.start(rig.endpoints->best_endpoint_url());
  // Waits until the first reader's list request is held at the gate, so the tasks started next
  // find a refresh already under way.
  rig.pump_until([&] { return service.request_count() == 1; });
  auto second = rig.start(rig.endpoints->endpoint_urls());
  auto third = rig.start(rig.endpoints->best_endpoint_url());
  // A failure reported during the refresh waits for it and lands on the new list.
  auto report = rig.start(rig.endpoints->record_endpoint_failure(b));
  // Lets the new tasks go as far as they can without moving time; if one did not wait for the
  // refresh, it could finish here.
  rig.clock.run_ready();
  EXPECT_FALSE(first->finished || second->finished || third->finished || report->finished);
  gate.open();
  rig.pump_until([&] { return first->finished && second->finished && third->finished && report->finished; });
  EXPECT_EQ(first->get(), a);
  EXPECT_EQ(second->get(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(third->get(), a);
  EXPECT_EQ(list_requests(service), 1u);
  // The failure of b is counted on an entry that exists only once the refresh is done, so a report
  // that had not waited would have been lost.
  EXPECT_EQ(failures_of(rig.state()), (std::vector<std::uint32_t>{0, 1}));
}

// The scheme is case-insensitive; the url is kept exactly as the service gave it.
TEST(EndpointsTest, EndpointsThatAreNotHttpAreDropped) {
  FakeService service;
  const std::string kept = unreachable("/kept");
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(service.port()) + "/Mirror";
  const std::string mixed = "Https://127.0.0.1:1/mixed";
  // Of the three endpoints kept, only this one is served; the other two are on an unreachable
  // port, tie on weight, and stay in list order.
  service.on("GET", "/Mirror/catalog.json", Reply::json(200, "{}"));
  service.on("GET", endpoint_list_path,
             Reply::json(200, list_json({endpoint_json("ftp://mirror.test/c"), endpoint_json("file:///etc"),
                                         endpoint_json("FILE:///etc"), endpoint_json(""), endpoint_json(kept),
                                         endpoint_json(mixed), endpoint_json("httpx://x.test"),
                                         endpoint_json(upper)})));
  log::Capture capture;
  EndpointRig rig(service.base_url());
  // The upper-case one answered its probe, so it leads.
  EXPECT_EQ(rig.run(rig.endpoints->endpoint_urls()), (std::vector<std::string>{upper, kept, mixed}));
  std::vector<std::string> dropped;
  for (const auto& e :
       capture.find("content endpoint is not an http or https url; dropped", log::target::endpoints))
    dropped.push_back(*e.field("url"));
  // The whole scheme is compared, ignoring case: "httpx" is refused although it begins with http,
  // and so is an empty url.
  EXPECT_EQ(dropped, (std::vector<std::string>{"ftp://mirror.test/c", "file:///etc", "FILE:///etc", "",
                                               "httpx://x.test"}));
  std::vector<std::string> asked;
  for (const auto& request : service.requests()) asked.push_back(request.path);
  // Dropped endpoints are not probed. Those on the unreachable port never reach this service, so
  // two requests are all it sees.
  EXPECT_EQ(asked, (std::vector<std::string>{endpoint_list_path, "/Mirror/catalog.json"}));
}

// Accepts connections on loopback and holds them unanswered until told to let go, so the
// probes in flight can be counted.
class SilentListener {
 public:
  // Port 0 lets the system pick a free port. The first accept is queued before the thread starts,
  // because run() returns at once when it has no work.
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping ends run() even with an accept pending. The join has to come before the members are
  // destroyed, since handlers on that thread use them.
  ~SilentListener() {
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    thread_.join();
  }
  std::string url(int i) const {
    return fmt::format("http://127.0.0.1:{}/e{}", acceptor_.local_endpoint().port(), i);
  }
  std::size_t accepted() const { return accepted_; }
  // Closes every held connection and every later one at once.
  void let_go() {
    // Posted to the listener's own thread, the only one that touches held_ and letting_go_, so
    // neither needs a lock.
    boost::asio::post(io_, [this] {
      letting_go_ = true;
      held_.clear();
    });
  }

 private:
  // Each accepted connection queues the next accept, and an error, such as the acceptor being
  // closed, ends the chain. After let_go the socket is not stored, so it closes when the handler
  // returns.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      if (!letting_go_) held_.push_back(std::move(socket));
      accept();
    });
  }

  // Declared before the acceptor and the sockets, which must be destroyed before the context they
  // run on.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // A socket kept open here leaves its probe waiting for a reply.
  std::vector<boost::asio::ip::tcp::socket> held_;
  bool letting_go_ = false;
  // Written on the listener's thread and read by the test's thread, hence atomic.
  std::atomic<std::size_t> accepted_ = 0;
  std::thread thread_;
};

TEST(EndpointsTest, EveryProbeIsInFlightAtOnce) {
  FakeService service;
  SilentListener listener;
  std::vector<std::string> listed;
  // The weights fall from 100 to 61, so once every probe has failed the expected order is the list
  // order.
  for (int i = 0; i < 40; ++i) listed.push_back(endpoint_json(listener.url(i), 100 - i));
  service.on("GET", endpoint_list_path, Reply::json(200, list_json(listed)));
  EndpointRig rig(service.base_url());
  auto urls = rig.start(rig.endpoints->endpoint_urls());
  // No probe is answered until all 40 are in flight.
  rig.pump_until([&] { return listener.accepted() == 40u; });
  EXPECT_FALSE(urls->finished);
  listener.let_go();
  rig.pump_until([&] { return urls->finished; });
  // Still 40 after the connections were dropped: a failed probe is not tried a second time.
  EXPECT_EQ(listener.accepted(), 40u);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(listener.url(i));
  EXPECT_EQ(urls->get(), expected);
}

// A refresh lasts as long as the slowest probe, not as long as waves of them.
TEST(EndpointsTest, FortySlowEndpointsAreRefreshedInOneProbesTime) {
  FakeService service;
  Reply slow = Reply::text(200, "ok");
  // This delay passes in real time, which the rig's manual clock does not control, so the test
  // measures with steady_clock.
  slow.head_delay = 2s;
  service.on_prefix("GET", "/e", slow);
  std::vector<std::string> listed;
  for (int i = 0; i < 40; ++i) listed.push_back(endpoint_json(service.url(fmt::format("/e{}", i))));
  service.on("GET", endpoint_list_path, Reply::json(200, list_json(listed)));
  EndpointRig rig(service.base_url());
  const auto started = std::chrono::steady_clock::now();
  rig.run(rig.endpoints->refresh_endpoints());
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the refresh really waited for the delayed replies.
  EXPECT_GE(took, 2s);
  // Two waves would take 4 s.
  EXPECT_LT(took, 3500ms);
  const auto state = rig.state();
  ASSERT_EQ(state.entries.size(), 40u);
  for (const auto& entry : state.entries) EXPECT_TRUE(entry.latency.has_value()) << entry.url;
}

// A library refresh reads the endpoints from the worker threads, so the probes it starts resume on
// any of them: each endpoint is still probed exactly once, and the workers share nothing unguarded
// (which ThreadSanitizer checks in its build).
TEST(EndpointsTest, ProbesStartedOnTheWorkerThreadsTakeEachEndpointOnce) {
  FakeService service;
  constexpr int count = 96;
  std::vector<std::string> listed;
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) {
    listed.push_back(endpoint_json(service.url(fmt::format("/e{}", i)), 100));
    expected.push_back(fmt::format("/e{}/catalog.json", i));
  }
  service.on("GET", endpoint_list_path, Reply::json(200, list_json(listed)));
  service.on_prefix("GET", "/e", Reply::text(200, "ok"));
  // Takes the place of the rig's loop, so that the probes can resume on any of four threads.
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  async::SystemClock clock;
  auto client = std::make_shared<http::Client>(
      http::ClientOptions{.user_agent = "vexo-test", .timeout = {}, .connect_timeout = http::Millis(15000)});
  ContentEndpoints endpoints(service.base_url(), "https://builtin.test/game-content", client, clock);

  const auto urls = async::block_on(runtime.executor(), endpoints.endpoint_urls());
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(count));
  std::vector<std::string> probed;
  for (const auto& request : service.requests())
    if (request.path != endpoint_list_path) probed.push_back(request.path);
  // Requests arrive in no fixed order across threads. Both lists are sorted as text, with /e10
  // before /e2, so a missed or repeated probe shows up as a difference.
  std::sort(probed.begin(), probed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(probed, expected);
}

TEST(EndpointsTest, OrderComparesFractionsOfSecondsAndIgnoresWeightAmongAnswered) {
  // In whole seconds the three answered entries would tie at 2 and slow, listed first, would lead;
  // 2.001 s against 2.5 s puts it last of them. The entry fast stays ahead of fast-too despite
  // weights of -9 and 9, while the silent ones go by weight, 7 before -1.
  std::vector<RankedEndpoint> entries = {
      {"u-low", "", -1, std::nullopt, 0}, {"slow", "", 0, 2s + 500ms, 0},
      {"u-high", "", 7, std::nullopt, 0}, {"fast", "", -9, 2s + 1ms, 0},
      {"fast-too", "", 9, 2s + 1ms, 0},
  };
  order_endpoints(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.url);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "fast-too", "slow", "u-high", "u-low"}));
}

}  // namespace
}  // namespace vexo::content
