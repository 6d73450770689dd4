// What the refresh starts on its own and what an uninstall refuses, with a game of the title in the
// runner's table: a running game is never updated or deleted under the player.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "library/install_job.hpp"
#include "library/refresh.hpp"
#include "library/runner.hpp"
#include "library/uninstall.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/launcher_client.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::put_file;

// Starts each test with version 1.0.0 of t1 installed and 2.0.0 published, so a refresh has an
// update to take unless something holds it back.
struct WithAGameRunning : ::testing::Test {
  WithAGameRunning() {
    rig.run(attach_runner(*rig.library, runner));
    put_file(source / "v1/game.bin", testkit::noise(50 * 1024, 1));
    rig.publish(source / "v1");
    rig.run(run_install_job(rig.library, "t1"));
    stdfs::copy(source / "v1", source / "v2", stdfs::copy_options::recursive);
    put_file(source / "v2/game.bin", testkit::noise(50 * 1024, 2));
    rig.publish(source / "v2", testkit::versioned("2.0.0"));
    // The install above made requests and log lines of its own; dropping them lets the tests read
    // an empty list as nothing having happened.
    rig.service.clear_requests();
    logs.clear();
  }

  // Only writes or erases the table entry; no process is started, and the pid is just a number in
  // it.
  boost::asio::awaitable<void> set_game(bool running) {
    auto games = co_await runner->games.lock();
    if (running) {
      (*games)["t1"] = RunningGame{std::nullopt, 4242};
    } else {
      games->erase("t1");
    }
  }
  // Puts in a job entry with no job behind it, so the title counts as busy without any download
  // going on.
  boost::asio::awaitable<void> add_entry() {
    const auto add = [](JobTable& jobs) { add_job(jobs, "t1", async::CancelFlag()); };
    co_await rig.library->with_jobs(add);
  }
  // Reads the last "library" payload, not the disk. Empty means that there is none yet or that it
  // gives no installed version for t1.
  std::string installed_version() const {
    std::string out;
    auto payloads = rig.handle->payloads("library");
    if (!payloads.empty())
      for (const auto& view : nlohmann::json::parse(payloads.back()))
        if (view["id"] == "t1" && view["installed_version"].is_string()) out = view["installed_version"];
    return out;
  }

  // rig comes first because runner is built from its handle.
  testkit::InstallRig rig;
  std::shared_ptr<Runner> runner = std::make_shared<Runner>(*rig.handle, nullptr);
  testkit::TempDir source;
  log::Capture logs;
};

TEST_F(WithAGameRunning, TheRefreshLeavesTheUpdateForLater) {
  rig.run(set_game(true));
  rig.run(rebuild_library(rig.library));
  auto skipped = logs.find("not updating automatically: the game is running", "vexo_launcher_lib::library");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::Info);
  EXPECT_EQ(skipped[0].field("title"), "t1");
  // The skip line contains these words too, so this relies on find not matching in the middle of a
  // message.
  EXPECT_TRUE(logs.find("updating automatically").empty());
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
  EXPECT_TRUE(rig.chunk_requests().empty());
  EXPECT_EQ(installed_version(), "1.0.0");

  // Once the game has ended, the next refresh takes the update.
  rig.run(set_game(false));
  logs.clear();
  rig.run(rebuild_library(rig.library));
  auto started = logs.find("updating automatically", "vexo_launcher_lib::library");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("title"), "t1");
  // The install may still be going on when the refresh returns, so the tree is compared only once
  // the new version has been reported.
  testkit::wait_until([&] { return installed_version() == "2.0.0"; });
  EXPECT_EQ(testkit::read_tree(rig.install_dir()), testkit::read_tree(source / "v2"));
}

// No game runs here: the job entry alone keeps the update back, and silently.
TEST_F(WithAGameRunning, ATitleWithAJobIsPassedOverWithoutALine) {
  rig.run(add_entry());
  rig.run(rebuild_library(rig.library));
  EXPECT_TRUE(logs.find("updating automatically").empty());
  EXPECT_TRUE(logs.find("not updating automatically: the game is running").empty());
  EXPECT_TRUE(rig.chunk_requests().empty());
}

TEST_F(WithAGameRunning, UninstallIsRefusedAndTheRunningGameComesFirst) {
  rig.run(set_game(true));
  EXPECT_EQ(testkit::error_text([&] { rig.run(uninstall_title(rig.library, "t1")); }), "close t1 first");
  // With both reasons present the running game is the one named; the busy text shows only once the
  // game is gone.
  rig.run(add_entry());
  EXPECT_EQ(testkit::error_text([&] { rig.run(uninstall_title(rig.library, "t1")); }), "close t1 first");
  rig.run(set_game(false));
  EXPECT_EQ(testkit::error_text([&] { rig.run(uninstall_title(rig.library, "t1")); }),
            "t1 is busy; stop the download first");
  EXPECT_EQ(testkit::read_tree(rig.install_dir()), testkit::read_tree(source / "v1"));
}

TEST_F(WithAGameRunning, UninstallHoldsTheTitleWhileItDeletes) {
  // The job entry the uninstall holds is gone once it has answered, and the title installs again.
  rig.run(uninstall_title(rig.library, "t1"));
  EXPECT_FALSE(stdfs::exists(rig.install_dir()));
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
  // The reinstall takes the newest release, so the tree is v2 although v1 was the one deleted.
  rig.run(run_install_job(rig.library, "t1"));
  EXPECT_EQ(testkit::read_tree(rig.install_dir()), testkit::read_tree(source / "v2"));
}

}  // namespace
}  // namespace vexo::library
