/*
 * Tests the task that watches the lockfile and writes it again when it has gone. The fixture
 * writes the file, starts the keeper on a test loop and moves a manual clock by hand, so a check
 * happens when a test advances time. The assertions then read the disk and the captured log. The
 * last two tests go without the fixture, because they need the keeper on another executor than the
 * clock's, or on a real runtime that gets stopped.
 */
#include "localapi/lockfile_keeper.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "localapi/discovery.hpp"
#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"
#include "support/async/manual_clock.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/log.hpp"
#include "tests/localapi/discovery_env.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::localapi {
namespace {

using namespace std::chrono_literals;
using test_support::DiscoveryEnv;
using test_support::put;
using test_support::slurp;
namespace sfs = std::filesystem;

// Must match the port and secret passed to write_lockfile and keep_lockfile below, since the
// restored file is compared with it as a whole string.
const char kRecord[] = R"({"port":4312,"secret":"s3cret","scheme":"http"})";

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_lockfile(4312, "s3cret");
    // The file exists before the keeper starts, so a test that wants a restore has to remove it
    // first.
    loop_.start(keep_lockfile(4312, std::make_shared<const std::string>("s3cret"), loop_.clock(), cancel_));
  }
  void TearDown() override {
    // Cancelling only asks the keeper to end; run_ready() then lets it run to its end while the
    // fixture's members still exist.
    cancel_.cancel();
    loop_.run_ready();
  }

  std::vector<log::Event> keeper_events() const {
    auto events = capture_.events();
    // Events from other targets are dropped, so the exact counts in the tests speak for the local
    // API's lines alone.
    std::erase_if(events, [](const log::Event& e) { return e.target != log::target::localapi; });
    return events;
  }

  DiscoveryEnv env_;
  log::Capture capture_;
  log::WrittenLines written_;
  async::CancelFlag cancel_;
  testkit::TestLoop loop_;
};

TEST_F(KeeperTest, LeavesAnExistingLockfileAloneWhateverItHolds) {
  put(lockfile_path(), "something else");
  // Twelve check periods of 5 s pass, and the foreign content survives them: what counts is that a
  // file is there, not what it says.
  loop_.advance(60s);
  EXPECT_EQ(slurp(lockfile_path()), "something else");
  EXPECT_TRUE(keeper_events().empty());
}

TEST_F(KeeperTest, RestoresADeletedLockfileAtTheNextCheck) {
  loop_.advance(2s);
  sfs::remove(lockfile_path());
  // The clock stands at 4 s here and the first check is due at 5 s, so the further second below is
  // what brings the file back.
  loop_.advance(2s);
  EXPECT_FALSE(sfs::exists(lockfile_path())) << "checked before its period";

  loop_.advance(1s);
  EXPECT_EQ(slurp(lockfile_path()), kRecord);
  auto events = keeper_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, "the lockfile had gone; wrote it again so games can still find this launcher");
  EXPECT_EQ(events[0].field("lockfile"), "\"" + lockfile_path().string() + "\"");
  EXPECT_EQ(
      written_.without_time(),
      std::vector<std::string>{" WARN vexo_launcher_lib::localapi: the lockfile had gone; wrote it again so "
                               "games can still find this launcher lockfile=\"" +
                               lockfile_path().string() + "\""});

  // Without this the first restore's warning would still be counted, and the size of 1 below would
  // not show that the second restore logged its own.
  capture_.clear();
  // Now the folder goes too, so the keeper has to create it again, with mode 0700, before it can
  // write the file.
  sfs::remove_all(env_.folder());
  loop_.advance(5s);
  EXPECT_EQ(slurp(lockfile_path()), kRecord);
  EXPECT_EQ(test_support::mode_of(env_.folder()), 0700);
  EXPECT_EQ(keeper_events().size(), 1u);
}

TEST_F(KeeperTest, LogsAFailedRestoreAndTriesAgainAtTheNextCheck) {
  sfs::remove_all(env_.folder());
  // An ordinary file at the folder's path makes creating the folder fail, which gives a repeatable
  // error.
  put(env_.folder(), "");
  loop_.advance(5s);
  auto events = keeper_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].message, "could not restore the lockfile");
  EXPECT_EQ(events[0].field("err"), "create " + env_.folder().string());

  // With the obstacle gone, the next check succeeds: one failure does not end the keeper.
  sfs::remove(env_.folder());
  loop_.advance(5s);
  EXPECT_EQ(slurp(lockfile_path()), kRecord);
}

TEST_F(KeeperTest, EndsWhenCancelled) {
  cancel_.cancel();
  loop_.run_ready();
  // No sleeper left on the clock means the keeper gave up its wait at once instead of at the next
  // check.
  EXPECT_EQ(loop_.clock().sleepers(), 0u);
  sfs::remove(lockfile_path());
  loop_.advance(10s);
  EXPECT_FALSE(sfs::exists(lockfile_path()));
}

// The keeper runs on an executor of its own that the test runs only when it chooses, so the clock can
// move on while the keeper is held up.
TEST(LockfileKeeper, ChecksThatFellDueWhileItWasHeldUpAllComeBackToBack) {
  DiscoveryEnv env;
  log::Capture capture;
  testkit::TestLoop clock_loop;
  boost::asio::io_context held;
  async::CancelFlag cancel;
  write_lockfile(4312, "s3cret");
  async::spawn(held.get_executor(),
               keep_lockfile(4312, std::make_shared<const std::string>("s3cret"), clock_loop.clock(), cancel),
               "lockfile keeper");
  // Lets the keeper start and begin its first wait at time 0, which sets the 5 s beat, before the
  // folder is taken away.
  held.poll();
  // Every restore fails, so every check leaves a line: a file stands where the folder belongs.
  sfs::remove_all(env.folder());
  put(env.folder(), "");

  clock_loop.advance(20s);
  EXPECT_TRUE(capture.find("could not restore the lockfile").empty()) << "the keeper was held up";
  // An io_context that ran out of ready work may be marked stopped, and poll() would then do
  // nothing until restart() is called.
  held.restart();
  held.poll();
  EXPECT_EQ(capture.find("could not restore the lockfile").size(), 4u) << "checks due at 5, 10, 15 and 20 s";

  // At 24 s nothing new is due. Had the keeper counted its next period from a late wake-up, the
  // check at 25 s would not fall where the test expects it.
  clock_loop.advance(4s);
  held.restart();
  held.poll();
  EXPECT_EQ(capture.find("could not restore the lockfile").size(), 4u);
  clock_loop.advance(1s);
  held.restart();
  held.poll();
  EXPECT_EQ(capture.find("could not restore the lockfile").size(), 5u) << "the schedule keeps its beat";

  cancel.cancel();
  held.restart();
  held.poll();
  EXPECT_EQ(clock_loop.clock().sleepers(), 0u);
}

TEST(LockfileKeeper, DoesNotHoldUpTheRuntimeStopping) {
  DiscoveryEnv env;
  write_lockfile(4312, "s3cret");
  boost::asio::io_context clock_io;
  // Declared before the runtime, so it is destroyed after it and outlives the task that sleeps on
  // it.
  async::ManualClock clock(clock_io);
  async::Runtime runtime;
  spawn_lockfile_keeper(runtime.executor(), 4312, std::make_shared<const std::string>("s3cret"), clock);
  // The keeper waits for its first check, which this clock never lets come.
  const auto asleep_by = std::chrono::steady_clock::now() + 10s;
  // The keeper runs on the runtime's own threads, so the test polls in real time, for 10 s at
  // most, until it sleeps. Stopping earlier could miss the case under test.
  while (clock.sleepers() == 0 && std::chrono::steady_clock::now() < asleep_by)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(clock.sleepers(), 1u);
  const auto stopping = std::chrono::steady_clock::now();
  runtime.stop();
  // Measured on the real clock: a stop that waited for the keeper's next check would take at least
  // a period, or never return, as the manual clock stands still.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, lockfile_check_period);
  // The keeper's wait goes back to the stopped runtime, which drops it along with the task.
  clock.advance(lockfile_check_period);
}

}  // namespace
}  // namespace vexo::localapi
