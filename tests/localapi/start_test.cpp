/*
 * Checks how the local API picks its port and secret at start, and which files and log lines it
 * leaves behind. A fresh hand-off file makes the start retry the previous launcher's port for a
 * limited time and keep its secret; otherwise it binds a new port with a new secret. Either way a
 * successful start writes the lockfile and logs that it is listening. The first test uses a real
 * runtime and clock. The others share a fixture with a manual clock, where waiting ends only when
 * the test moves time on.
 */
#include "localapi/start.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localapi/discovery.hpp"
#include "support/async/clock.hpp"
#include "support/async/runtime.hpp"
#include "support/http/server.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/unix_time.hpp"
#include "tests/localapi/api_client.hpp"
#include "tests/localapi/discovery_env.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

#include <fmt/format.h>

namespace vexo::localapi {
namespace {

using namespace std::chrono_literals;
using test_support::DiscoveryEnv;
using test_support::put;
using test_support::slurp;
namespace asio = boost::asio;
namespace sfs = std::filesystem;

// This has the same shape as a fresh secret, 64 lower-case hex digits, so the format cannot tell
// the two apart and the tests compare the values themselves.
const std::string kOldSecret = "01d9e202172463ca713b664b053d4c0b0605d7d5908ca0d44ba3c5d78267a24c";

// Callers compare the file byte for byte, so key order, the lack of spaces and the missing final
// newline all count. The doubled braces are fmt escapes: port 80 and secret ab give
// `{"port":80,"secret":"ab","scheme":"http"}`.
std::string lockfile_bytes(std::uint16_t port, const std::string& secret) {
  return fmt::format(R"({{"port":{},"secret":"{}","scheme":"http"}})", port, secret);
}

// Drops the lines of other log targets so that tests can assert exact counts; the remaining events
// keep their order.
std::vector<log::Event> localapi_events(const log::Capture& capture) {
  auto events = capture.events();
  std::erase_if(events, [](const log::Event& e) { return e.target != log::target::localapi; });
  return events;
}

// Another process's listener on a port of 127.0.0.1, until released.
class PortHolder {
 public:
  // Port 0 lets the system choose a free port. The members are initialised in the order of their
  // declaration, so the context must come before the listener that uses its executor, and the
  // listener before the port read from it.
  PortHolder() : listener_(http::Server::bind(io_.get_executor(), 0)), port_(listener_->port()) {}
  std::uint16_t port() const { return port_; }
  // The number stays in `port_`, so `port()` still works for comparisons after the release.
  void release() { listener_.reset(); }

 private:
  asio::io_context io_;
  std::shared_ptr<http::Server> listener_;
  std::uint16_t port_;
};

TEST(StartLocalApi, AFreshStartListensWritesTheLockfileAndServes) {
  DiscoveryEnv env;
  log::Capture capture;
  // The filter admits only this target, which lets the written lines be compared as a complete
  // list.
  log::WrittenLines written(*log::Filter::parse("vexo_launcher_lib::localapi"));
  async::SystemClock clock;
  // Made before the runtime, so it outlives the server.
  testkit::RecordingSink sink;
  async::Runtime runtime;

  const auto api = block_on_start(runtime.executor(), sink, nullptr, nullptr, clock);

  EXPECT_NE(api->port, 0);
  EXPECT_TRUE(text::is_lower_hex(api->secret, 64)) << api->secret;
  EXPECT_EQ(api->lockfile, lockfile_path());
  EXPECT_EQ(slurp(api->lockfile), lockfile_bytes(api->port, api->secret));
  EXPECT_EQ(api->links->load(), 0u);
  const auto events = localapi_events(capture);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].message, "local API listening");
  EXPECT_EQ(events[0].field("port"), std::to_string(api->port));
  EXPECT_EQ(events[0].field("lockfile"), quoted(lockfile_path()));
  EXPECT_EQ(
      written.without_time(),
      std::vector<std::string>{" INFO vexo_launcher_lib::localapi: local API listening port=" +
                               std::to_string(api->port) + " lockfile=\"" + lockfile_path().string() + "\""});

  // Both replies are compared whole, and neither request carries the secret. The HTTP/2 one has
  // lower-case header names and no Connection header, which that protocol forbids. The length 15
  // is that of `{"status":"ok"}`.
  EXPECT_EQ(
      test_support::exchange(api->port, "GET", "/healthz"),
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
      R"({"status":"ok"})");
  EXPECT_EQ(test_support::curl_h2(api->port, "/healthz", env.tmp / "h2.out"),
            "HTTP/2 200 \r\ncontent-type: application/json\r\ncontent-length: 15\r\n\r\n"
            R"({"status":"ok"})");

  remove_lockfile(*api);
  EXPECT_FALSE(sfs::exists(lockfile_path()));
  // The capture has been open since before the start, so this looks for the secret in every
  // message and field logged from then until the lockfile was removed.
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.message.find(api->secret), std::string::npos) << e.message;
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(api->secret), std::string::npos) << f.name;
  }
  runtime.stop();
}

class StartOnManualClock : public ::testing::Test {
 protected:
  // Shared by the test and the coroutine, so it stays valid for whichever of them finishes last.
  struct Started {
    std::shared_ptr<const LocalApi> api;
    std::exception_ptr failure;
    bool done = false;
  };

  // The discovery folder exists, as the previous launcher left it.
  void SetUp() override { write_lockfile(1, "left by the previous launcher"); }

  // Runs the start until it waits; the test moves time on.
  std::shared_ptr<Started> begin_start() {
    auto started = std::make_shared<Started>();
    loop_.start(run_start(started, events_, loop_.clock()));
    return started;
  }

  // Runs the start to its end without moving time; fails the test when it waits.
  std::shared_ptr<const LocalApi> start_now() {
    return loop_.run(start_local_api(events_, nullptr, nullptr, loop_.clock()));
  }

  // `age` is in seconds, counted back from the manual clock's wall time, so the file's age changes
  // only when the test moves that clock.
  void leave_handoff(std::uint16_t port, std::int64_t age) {
    put(handoff_path(),
        fmt::format(R"({{"port":{},"secret":"{}","written_at":{}}})", port, kOldSecret, now() - age));
  }

  std::int64_t now() { return unix_seconds(loop_.clock().wall_now()); }

  DiscoveryEnv env_;
  log::Capture capture_;
  // Made before the loop, so it outlives the server.
  testkit::RecordingSink events_;
  testkit::TestLoop loop_;

 private:
  // The coroutine holds references to the sink and the clock, which must outlive it, but owns a
  // share of `started`. An exception is stored rather than let out into the loop, and `done` is
  // set on both paths, so a test checks `done` first and then `failure`.
  static asio::awaitable<void> run_start(std::shared_ptr<Started> started, shell::EventSink& events,
                                         async::Clock& clock) {
    try {
      started->api = co_await start_local_api(events, nullptr, nullptr, clock);
    } catch (...) {
      started->failure = std::current_exception();
    }
    started->done = true;
  }
};

TEST_F(StartOnManualClock, TakesOverAFreshHandoffWhosePortIsFree) {
  std::uint16_t port;
  {
    PortHolder gone;
    port = gone.port();
  }
  // 120 seconds is still accepted, while a case further down shows 121 refused, so the limit
  // itself counts as fresh.
  leave_handoff(port, 120);

  const auto api = start_now();

  EXPECT_EQ(api->port, port);
  EXPECT_EQ(api->secret, kOldSecret);
  EXPECT_EQ(slurp(lockfile_path()), lockfile_bytes(port, kOldSecret));
  // A hand-off is used once: left in place, it could be picked up again by a later start.
  EXPECT_FALSE(sfs::exists(handoff_path()));
  const auto events = localapi_events(capture_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "took over the previous launcher's address");
  EXPECT_EQ(events[0].field("port"), std::to_string(port));
  EXPECT_EQ(events[1].message, "local API listening");
}

TEST_F(StartOnManualClock, TakesOverAPortReleasedWithinTheWindowAtTheNextAttempt) {
  PortHolder previous;
  leave_handoff(previous.port(), 0);
  auto started = begin_start();
  loop_.advance(2s);
  EXPECT_FALSE(started->done);
  // The file is gone while the start is still waiting, so the retries work from the values already
  // read.
  EXPECT_FALSE(sfs::exists(handoff_path())) << "deleted before the first attempt";

  // Releasing the port does not wake the start. It notices at its next attempt, which falls within
  // the following 250 ms of manual time.
  previous.release();
  loop_.advance(250ms);
  ASSERT_TRUE(started->done);
  ASSERT_FALSE(started->failure);
  EXPECT_EQ(started->api->port, previous.port());
  EXPECT_EQ(started->api->secret, kOldSecret);
  EXPECT_EQ(slurp(lockfile_path()), lockfile_bytes(previous.port(), kOldSecret));
}

TEST_F(StartOnManualClock, APortHeldPastTheWindowFallsBackToAFreshPortAndSecret) {
  PortHolder previous;
  leave_handoff(previous.port(), 0);
  auto started = begin_start();
  // The window is 6 seconds: after 5750 ms the start is still waiting, without a log line, and the
  // 250 ms added below bring it to 6000 ms, where it gives up on the old port.
  loop_.advance(5750ms);
  EXPECT_FALSE(started->done);
  EXPECT_TRUE(localapi_events(capture_).empty());

  loop_.advance(250ms);
  ASSERT_TRUE(started->done);
  ASSERT_FALSE(started->failure);
  const auto& api = *started->api;
  EXPECT_NE(api.port, previous.port());
  EXPECT_NE(api.secret, kOldSecret);
  EXPECT_TRUE(text::is_lower_hex(api.secret, 64));
  EXPECT_EQ(slurp(lockfile_path()), lockfile_bytes(api.port, api.secret));
  EXPECT_FALSE(sfs::exists(handoff_path()));
  const auto events = localapi_events(capture_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message,
            "the previous launcher is still holding its port; a game it started will close when its grace "
            "period ends");
  EXPECT_EQ(events[0].field("port"), std::to_string(previous.port()));
  EXPECT_EQ(events[1].message, "local API listening");
}

// The hand-off's port stays held, so a hand-off taken by mistake would wait instead of finishing.
TEST_F(StartOnManualClock, AStaleOrMalformedHandoffIsDeletedAndStartsFresh) {
  PortHolder previous;
  struct Case {
    const char* name;
    std::string handoff;
    std::optional<std::string> stale_age;  // the logged age when it is ignored as stale
  };
  const auto stamped = [&](std::int64_t written_at) {
    return fmt::format(R"({{"port":{},"secret":"{}","written_at":{}}})", previous.port(), kOldSecret,
                       written_at);
  };
  // The age is logged as an unsigned 64-bit number, so a stamp 10 seconds ahead gives -10, which
  // wraps to 2^64 - 10 = 18446744073709551606 and counts as stale. A file that cannot be read as a
  // hand-off is deleted without a line of its own, so only the listening event is expected.
  const Case cases[] = {
      {"121 s old", stamped(now() - 121), "121"},
      {"10 s ahead", stamped(now() + 10), "18446744073709551606"},
      {"no written_at", fmt::format(R"({{"port":{},"secret":"{}"}})", previous.port(), kOldSecret),
       std::nullopt},
      {"not JSON", "port=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture belongs to the fixture, so without this the exact counts below would include the
    // events of earlier cases.
    capture_.clear();
    put(handoff_path(), c.handoff);

    const auto api = start_now();

    EXPECT_NE(api->port, previous.port());
    EXPECT_NE(api->secret, kOldSecret);
    EXPECT_EQ(slurp(lockfile_path()), lockfile_bytes(api->port, api->secret));
    EXPECT_FALSE(sfs::exists(handoff_path()));
    auto events = localapi_events(capture_);
    ASSERT_EQ(events.size(), c.stale_age ? 2u : 1u);
    if (c.stale_age) {
      EXPECT_EQ(events[0].message, "ignoring a stale handoff");
      EXPECT_EQ(events[0].field("age"), c.stale_age);
    }
    EXPECT_EQ(events.back().message, "local API listening");
  }
}

// Leaves no descriptor free below a low limit, so the next socket cannot be opened.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    // Only the soft limit changes, and it is never raised. At 256 or less the loop below ends
    // quickly, and the untouched hard limit lets the destructor put the old value back.
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Opens descriptors until the first failure, keeping each one so that it can be closed later.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> fds_;
};

TEST_F(StartOnManualClock, AFailedFreshBindFailsTheStartAndWritesNoLockfile) {
  // `SetUp` left a lockfile behind; it has to go first, or its absence at the end could not show
  // that the failed start wrote none.
  sfs::remove(lockfile_path());
  // The loop's reactor needs descriptors of its own; make it before there are none.
  asio::ip::tcp::acceptor warm_up(loop_.executor());
  std::string error;
  {
    // The block gives the descriptors back before the checks below run. If the start succeeded by
    // mistake, `error` would stay empty and the first check would fail.
    DescriptorsExhausted exhausted;
    try {
      start_now();
    } catch (const Error& e) {
      error = e.text();
    }
  }
  // The context comes first and then the system's text for EMFILE, the error for a process that
  // has no descriptor left.
  EXPECT_EQ(error, "bind the local API to 127.0.0.1: Too many open files");
  EXPECT_FALSE(sfs::exists(lockfile_path()));
  EXPECT_TRUE(localapi_events(capture_).empty());
}

}  // namespace
}  // namespace vexo::localapi
