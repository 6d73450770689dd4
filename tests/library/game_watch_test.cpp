#include "library/game_watch.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "tests/library/game_rig.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::library {
namespace {

using testkit::GameRig;

// Whether the process has been reaped: it is no child of ours any more (nor running under its pid).
bool reaped(std::uint32_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves an exited child waitable, so this probe can't take the exit status from the
  // watcher. A child that still runs, or has exited but is not yet collected, gives 0 and so
  // false.
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

class GameWatch : public ::testing::Test {
 protected:
  // One entry per logged exit of the title, in log order. A missing status becomes an empty
  // string, so the size still counts the exits.
  std::vector<std::string> exit_statuses(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : logs.find("the game exited", log::target::runner))
      if (e.field("title") == id) out.push_back(e.field("status").value_or(""));
    return out;
  }

  GameRig rig;
  log::Capture logs;
};

TEST_F(GameWatch, StopEndsThatGameAndTheEntryGoesOnlyAfterIt) {
  rig.install_game("t1");
  rig.install_game("t2");
  const auto pid1 = rig.play("t1");
  const auto pid2 = rig.play("t2");
  rig.report("t1");
  rig.report("t2");
  // At the end event the entry is gone; the process must be gone (reaped) by then.
  std::vector<bool> reaped_at_end;
  // The listener probes the pid as the event is delivered; a probe after wait_for_end could not
  // tell which came first.
  rig.handle->listen("game", [&](const std::string& payload) {
    auto state = nlohmann::json::parse(payload);
    if (state["running"] == false) reaped_at_end.push_back(reaped(state["title"] == "t1" ? pid1 : pid2));
  });

  rig.run(stop_game(*rig.runner, "t1"));
  rig.wait_for_end("t1");

  // Compared before t2 is stopped, because its end would add a second element.
  EXPECT_EQ(reaped_at_end, std::vector<bool>{true});
  EXPECT_EQ(rig.running_ids(), std::vector<std::string>{"t2"});
  EXPECT_FALSE(reaped(pid2));
  EXPECT_EQ(::kill(static_cast<pid_t>(pid2), 0), 0) << "the other game still runs";
  EXPECT_EQ(rig.game_events().back(),
            nlohmann::json({{"title", "t1"}, {"running", false}, {"pid", nullptr}, {"linked", 2}}))
      << "the games still linked stay counted";
  EXPECT_EQ(rig.playing_title(), "t2");

  const auto events = logs.events();
  // Finds the first such line about t1. Both results must differ from end() before they are
  // compared for order and dereferenced below.
  auto position = [&](const std::string& message) {
    return std::find_if(events.begin(), events.end(), [&](const log::Event& e) {
      return e.message == message && e.field("title") == "t1";
    });
  };
  ASSERT_NE(position("stopping the game"), events.end());
  ASSERT_NE(position("the game exited"), events.end());
  EXPECT_LT(position("stopping the game"), position("the game exited"));
  EXPECT_EQ(position("stopping the game")->level, log::Level::Info);
  EXPECT_EQ(exit_statuses("t1"), std::vector<std::string>{"signal: 9 (SIGKILL)"});

  rig.run(stop_game(*rig.runner, "t2"));
  rig.wait_for_end("t2");
  EXPECT_TRUE(rig.running_ids().empty());
  EXPECT_EQ(rig.playing_title(), std::nullopt);
}

TEST_F(GameWatch, AGameThatExitsByItself) {
  rig.install_game("t1");
  // The FIFO has to exist before play, so that the game finds it when it starts.
  rig.add_control("t1");
  rig.play("t1");
  rig.report("t1");
  EXPECT_EQ(rig.running_ids(), std::vector<std::string>{"t1"}) << "the entry stands while the game runs";
  EXPECT_EQ(rig.playing_title(), "t1");

  // The end event carries the count at the end, not the one read when the game started.
  rig.local_api->links->store(1);
  rig.tell("t1", "exit 3");
  rig.wait_for_end("t1");

  EXPECT_EQ(exit_statuses("t1"), std::vector<std::string>{"exit status: 3"});
  EXPECT_TRUE(logs.find("stopping the game").empty());
  EXPECT_TRUE(rig.running_ids().empty());
  // Compared as raw text, so the key order and the null pid count too. The rig starts with 2
  // links, so the 1 can only come from the store above.
  EXPECT_EQ(rig.handle->payloads("game").back(), R"({"title":"t1","running":false,"pid":null,"linked":1})");
  EXPECT_EQ(rig.playing_title(), std::nullopt);
  EXPECT_EQ(testkit::error_text([&] { rig.run(stop_game(*rig.runner, "t1")); }), "t1 is not running");
  // And it can be started again.
  std::filesystem::remove(rig.game_dir("t1") / "report.json");
  // The old report had to go first: report() returns as soon as the file exists and would hand
  // back the first run's.
  rig.play("t1");
  rig.report("t1");
  EXPECT_EQ(rig.running_ids(), std::vector<std::string>{"t1"});
}

TEST_F(GameWatch, AStopRacingTheGamesOwnExitEndsItOnce) {
  rig.install_game("t1");
  rig.add_control("t1");
  rig.play("t1");
  rig.report("t1");
  rig.tell("t1", "exit 3");
  // Nothing waits between the exit line and this stop, so either may win; both statuses are
  // accepted below, but only one exit and one end event.
  rig.run(stop_game(*rig.runner, "t1"));
  rig.wait_for_end("t1");

  const auto statuses = exit_statuses("t1");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0] == "exit status: 3" || statuses[0] == "signal: 9 (SIGKILL)") << statuses[0];
  EXPECT_TRUE(logs.find("could not wait for the game").empty());
  EXPECT_EQ(rig.ends_of("t1"), 1u);
  EXPECT_TRUE(rig.running_ids().empty());
}

TEST_F(GameWatch, TwoStopsBothAnswerAndEndTheGameOnce) {
  rig.install_game("t1");
  rig.play("t1");
  rig.report("t1");
  rig.run(stop_game(*rig.runner, "t1"));
  // Sent before wait_for_end, while the first stop may still be taking effect. It must answer
  // without an error and log no second stop.
  rig.run(stop_game(*rig.runner, "t1"));
  rig.wait_for_end("t1");
  EXPECT_EQ(logs.find("stopping the game").size(), 1u);
  EXPECT_EQ(exit_statuses("t1").size(), 1u);
  EXPECT_EQ(rig.ends_of("t1"), 1u);
}

TEST_F(GameWatch, StopOfATitleThatIsNotRunning) {
  EXPECT_EQ(testkit::error_text([&] { rig.run(stop_game(*rig.runner, "t1")); }), "t1 is not running");
  EXPECT_TRUE(rig.game_events().empty());
}

TEST_F(GameWatch, ADroppedStopSenderStopsTheGameToo) {
  rig.install_game("t1");
  rig.play("t1");
  rig.report("t1");
  {
    // Drops the sender without sending anything, which the watcher has to treat as a stop. The
    // block releases the table's lock before the loop runs again, since the entry must be removed
    // from that table.
    auto games = rig.runner->games.try_lock();
    (**games).at("t1").stop.reset();
  }
  rig.wait_for_end("t1");
  EXPECT_EQ(exit_statuses("t1"), std::vector<std::string>{"signal: 9 (SIGKILL)"});
}

}  // namespace
}  // namespace vexo::library
