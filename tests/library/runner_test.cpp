/*
 * Checks the table of running games: how one game's state is written as JSON, how lookups read the
 * table, and how a library is linked to a runner. The fixture puts entries straight into the
 * table, so no process is started, and the asynchronous calls are driven to their result by a test
 * loop. The tests also reach the table through try_lock, which relies on every earlier call having
 * let the lock go.
 */
#include "library/runner.hpp"
#include "library/game_state.hpp"
#include "library/library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/async/runtime.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::library {
namespace {

// An absent pid still writes its key, with null. 4294967295 is the largest 32-bit unsigned value;
// passed through a signed 32-bit integer it would come out as -1.
TEST(GameStateJson, PidAsNumberOrNull) {
  struct Case {
    GameState state;
    std::string json;
  };
  const std::vector<Case> cases = {
      {GameState{"t1", true, 4321, 2}, R"({"title":"t1","running":true,"pid":4321,"linked":2})"},
      {GameState{"t1", false, std::nullopt, 0}, R"({"title":"t1","running":false,"pid":null,"linked":0})"},
      {GameState{"a\"b", true, 4294967295u, 7},
       R"({"title":"a\"b","running":true,"pid":4294967295,"linked":7})"},
  };
  for (const auto& c : cases) {
    std::string out;
    serialize_game_state(c.state, out);
    EXPECT_EQ(out, c.json);
  }
}

class RunnerTest : public ::testing::Test {
 protected:
  void add_game(std::string id, std::uint32_t pid) {
    auto [stop, receiver] = async::OneShot<std::monostate>::make();
    // Kept in the fixture so that the receiving end of the stop channel outlives this call.
    receivers_.push_back(std::move(receiver));
    runner_->games.try_lock().value()->emplace(std::move(id), RunningGame{std::move(stop), pid});
  }

  std::shared_ptr<testkit::RecordingSink> handle_ = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop_;
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>(*handle_, nullptr);
  std::vector<async::OneShot<std::monostate>::Receiver> receivers_;
};

TEST_F(RunnerTest, RunningGamesListsEveryEntry) {
  EXPECT_TRUE(loop_.run(running_games(*runner_, 0)).empty());
  add_game("t1", 100);
  add_game("t2", 200);
  auto states = loop_.run(running_games(*runner_, 3));
  // Sorted by title so that the comparison does not depend on the order in which the table is
  // walked.
  std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  EXPECT_EQ(states, (std::vector<GameState>{{"t1", true, 100, 3}, {"t2", true, 200, 3}}));
  EXPECT_TRUE(runner_->games.try_lock()) << "the table's lock is released";
}

TEST_F(RunnerTest, LookupsByExactTitleId) {
  EXPECT_EQ(first_running_title(*runner_->games.try_lock().value()), std::nullopt);
  EXPECT_FALSE(loop_.run(is_running(*runner_, "t1")));
  add_game("t1", 100);
  EXPECT_EQ(first_running_title(*runner_->games.try_lock().value()), "t1");
  EXPECT_TRUE(loop_.run(is_running(*runner_, "t1")));
  EXPECT_FALSE(loop_.run(is_running(*runner_, "T1")));
}

TEST_F(RunnerTest, AttachRunnerLinksWeaklyAndReplaces) {
  async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  // The clock pointer shares no ownership: it is built on an empty shared_ptr and only points at
  // the loop's clock, so the loop must outlive the library.
  Library library(*handle_, nullptr, nullptr, nullptr, runtime,
                  std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &loop_.clock()));
  loop_.run(attach_runner(library, runner_));
  EXPECT_EQ(loop_.run(linked_runner(library)), runner_);
  // The pointer returned by linked_runner is gone by the end of the previous statement, so only
  // the fixture's own reference is counted.
  EXPECT_EQ(runner_.use_count(), 1) << "the library does not own the runner";

  auto other = std::make_shared<Runner>(*handle_, nullptr);
  loop_.run(attach_runner(library, other));
  EXPECT_EQ(loop_.run(linked_runner(library)), other);
  // Dropping the last owner must empty the link; the first runner, still alive, does not come
  // back.
  other.reset();
  EXPECT_EQ(loop_.run(linked_runner(library)), nullptr);
}

}  // namespace
}  // namespace vexo::library
