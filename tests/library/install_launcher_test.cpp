// Installs through the real launcher over its headless bridge: a release, an update, and a cancel
// that the next install resumes from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "content/chunk.hpp"
#include "library/journal.hpp"
#include "support/fs.hpp"
#include "tests/library/install_rig.hpp"
#include "tests/library/launcher_install_rig.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/release_pack.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::Launcher;
using testkit::noise;
using testkit::prose;
using testkit::put_file;
using testkit::read_tree;
using testkit::status_of;

// The source mixes the cases an install has to handle: a large file whose 5 odd bytes keep it off
// a KiB boundary, compressible text, an empty file that must appear although it has no bytes to
// fetch, and a file marked executable.
struct InstallThroughTheLauncher : testkit::LauncherInstall {
  void make_source(const stdfs::path& root) {
    put_file(root / "game.bin", noise(700 * 1024 + 5, 1));
    put_file(root / "data/levels.txt", prose(300 * 1024, 2));
    put_file(root / "data/empty.cfg", "");
    put_file(root / "bin/start", noise(9000, 3), true);
  }
};

TEST_F(InstallThroughTheLauncher, InstallsAMultiFileReleaseWithItsEventsInOrder) {
  make_source(sources / "v1");
  auto release = publish(sources / "v1", testkit::program("bin/start"));
  auto launcher = start();
  auto refreshed = launcher.call("refresh_library");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;

  auto events = install(launcher);

  std::vector<std::string> phases;
  for (const auto& e : events)
    if (e["event"] == "progress") {
      EXPECT_EQ(e["payload"]["title"], "t1");
      phases.push_back(e["payload"]["phase"]);
    }
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), "planning");
  EXPECT_EQ(phases.back(), "finishing");
  // Phases may repeat but not go back: planning, downloading, downloading, finishing ranks as 0,
  // 1, 1, 2 and passes, while planning after downloading fails.
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& p) { return p == "planning" ? 0 : p == "downloading" ? 1 : 2; };
    return rank(a) < rank(b);
  }));
  // A run that skipped downloading would still count as sorted, so its presence is checked apart.
  EXPECT_NE(std::find(phases.begin(), phases.end(), "downloading"), phases.end());
  const auto& last = events.back()["payload"];
  EXPECT_EQ(last[0]["installed_version"], "1.0.0");
  EXPECT_EQ(last[0]["playable"], true);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v1"));
  EXPECT_TRUE(testkit::is_executable(games / "t1/bin/start"));
  auto asked = chunk_requests();
  // Chunks are fetched in parallel and asked for in no fixed order. Comparing sorted lists, not
  // sets, also catches a chunk that was fetched twice.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, release.chunk_paths());
}

TEST_F(InstallThroughTheLauncher, AnUpdateFetchesOnlyTheChangedChunks) {
  // The update is this test's own install_title, not one the refresh starts.
  stdfs::create_directories(home.app_data());
  // Written before the launcher starts, so it already holds at the first refresh. Otherwise the
  // refresh that finds 2.0.0 could begin the update itself, and its requests would be mixed up
  // with the ones counted here.
  fs::write_atomic(home.app_data() / "config.json", R"({"game_auto_update":{"t1":false}})");
  make_source(sources / "v1");
  auto v1 = publish(sources / "v1");
  auto launcher = start();
  ASSERT_TRUE(launcher.call("refresh_library").ok);
  install(launcher);

  stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
  auto game = fs::read_file(sources / "v2/game.bin");
  // Four bytes replace four, so the length stays the same and later chunks keep their contents;
  // only the chunk around offset 204800 gets a new path.
  game.replace(200 * 1024, 4, "v2!!");
  put_file(sources / "v2/game.bin", game);
  put_file(sources / "v2/data/new.txt", prose(1000, 7));
  stdfs::remove(sources / "v2/data/empty.cfg");
  auto v2 = publish(sources / "v2", testkit::versioned("2.0.0"));
  auto refreshed = launcher.call("refresh_library");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  // Cleared after the refresh and before the install, so what is counted below belongs to the
  // update alone.
  service.clear_requests();

  install(launcher);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v2"));
  const auto before = v1.chunk_paths();
  std::vector<std::string> fresh;
  for (const auto& p : v2.chunk_paths())
    if (!std::binary_search(before.begin(), before.end(), p)) fresh.push_back(p);
  auto asked = chunk_requests();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, fresh);
  // One chunk is the changed part of game.bin, the other is the whole of new.txt. The fixed number
  // keeps the comparison above from passing on two empty lists.
  EXPECT_EQ(fresh.size(), 2u);
}

TEST_F(InstallThroughTheLauncher, ACancelledInstallResumesWhereItStopped) {
  put_file(sources / "v1/big.bin", noise(64 * 4096, 9));
  auto release = publish(sources / "v1", testkit::chunked(4096));
  const auto& file = release.manifest.files.at(0);
  // Chunks from the 41st on are held until the cancel has been sent.
  std::set<std::string> held;
  // Of the 64 chunks, indices 0 to 39 are served freely and the 24 from index 40 on are held.
  for (std::size_t i = 40; i < file.chunks.size(); ++i) held.insert(content::chunk_path(file.chunks[i]));
  auto hold = hold_back(held);
  // The only "library" events after this are the job's.
  auto launcher = start_settled();

  ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
  // A request for a held chunk shows that the download is well under way and cannot finish, so the
  // cancel is sure to land in the middle of it.
  testkit::wait_until([&] {
    auto asked = chunk_requests();
    return std::any_of(asked.begin(), asked.end(), [&](const std::string& p) { return held.contains(p); });
  });
  ASSERT_TRUE(launcher.call("cancel_install", {{"id", "t1"}}).ok);
  // Releasing the chunks before the cancel was sent could let the install run to its end.
  hold->store(true);
  // The events of the refreshes before the install come first: wait for the job's own end.
  const auto library = end_of_job(launcher);
  // A cancelled first install leaves the title as it was before, not broken.
  EXPECT_EQ(status_of(library, "t1"), "not_installed");
  EXPECT_NE(launcher.out().find("install cancelled: install big.bin: cancelled"), std::string::npos)
      << launcher.out();
  // The first 40 chunks finished before any held one could: two journal writes' worth.
  const auto journal = read_journal(games / "t1", file);
  // The journal is written 16 chunks at a time, so of 40 finished chunks 32 are listed. The other
  // 8 arrived but count as missing.
  EXPECT_EQ(journal.size(), 32u);
  service.clear_requests();

  install(launcher);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v1"));
  // With 32 chunks journalled, 32 remain: the 24 that were held and the 8 that never reached the
  // journal.
  std::set<std::string> rest;
  for (std::size_t i = 0; i < file.chunks.size(); ++i)
    if (!journal.contains(i)) rest.insert(content::chunk_path(file.chunks[i]));
  const auto asked = chunk_requests();
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), rest);
  // The set comparison hides repeats; the equal count shows that no chunk was asked for twice.
  EXPECT_EQ(asked.size(), rest.size());
}

}  // namespace
}  // namespace vexo::library
