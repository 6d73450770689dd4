// Installs through the real launcher over its headless bridge: the catalogue, pointers and content
// from a fake service, the games folder a real one.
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
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/release_pack.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::Reply;
using testkit::Launcher;
using testkit::noise;
using testkit::prose;
using testkit::put_file;
using testkit::read_tree;

std::string status_of(const json& library, const std::string& id) {
  for (const auto& view : library)
    if (view["id"] == id) return view["status"];
  return "";
}

struct InstallThroughTheLauncher : ::testing::Test {
  InstallThroughTheLauncher() {
    // Chunks come from the store unless the test holds them back.
    service.on_prefix("GET", "/content/", [this](const RecordedRequest& r) {
      const std::string path = r.path.substr(std::string("/content/").size());
      auto reply = store_reply(path);
      if (path.starts_with("chunks/") && held.contains(path)) reply.hold = hold;
      if (path.starts_with("chunks/") && slow) reply.head_delay = std::chrono::milliseconds(10);
      return reply;
    });
  }

  Reply store_reply(const std::string& path) {
    std::lock_guard lock(objects_mutex);
    auto found = objects.find(path);
    if (found == objects.end()) return Reply::text(404, "not found");
    return Reply::text(200, found->second);
  }

  testkit::PackedRelease publish(const stdfs::path& folder, testkit::ReleaseOptions options = {}) {
    auto release =
        testkit::pack_release(folder, options, [this](const std::string& path, std::string_view bytes) {
          std::lock_guard lock(objects_mutex);
          objects[path] = std::string(bytes);
        });
    testkit::ReleaseStore::serve_pointer(service, release);
    service.on("GET", "/v1/catalog", Reply::json(200, testkit::catalog_body({&release})));
    return release;
  }

  Launcher start() {
    return Launcher::start(home, {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url()),
                                  shell::EnvChange::set("VEXO_CONTENT_BASE", service.url("/content")),
                                  shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string())});
  }

  // From install_title to the "library" event that shows the title done: every event between.
  std::vector<json> install(Launcher& launcher, const std::string& done_status = "ready") {
    auto reply = launcher.call("install_title", {{"id", "t1"}});
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    std::vector<json> events;
    bool working = false;
    for (;;) {
      auto event = launcher.next_any_event();
      if (event["event"] == "library") {
        const auto status = status_of(event["payload"], "t1");
        if (status == "working") working = true;
        if (working && status == done_status) {
          events.push_back(event);
          return events;
        }
        if (!working) continue;
      } else if (event["event"] != "progress" || !working) {
        continue;
      }
      events.push_back(event);
    }
  }

  std::vector<std::string> chunk_requests() const { return testkit::chunk_requests(service); }

  void make_source(const stdfs::path& root) {
    put_file(root / "game.bin", noise(700 * 1024 + 5, 1));
    put_file(root / "data/levels.txt", prose(300 * 1024, 2));
    put_file(root / "data/empty.cfg", "");
    put_file(root / "bin/start", noise(9000, 3), true);
  }

  testing::FakeService service;
  std::mutex objects_mutex;
  std::map<std::string, std::string> objects;
  std::set<std::string> held;
  std::atomic<bool> slow{false};
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
  testkit::LauncherHome home;
  testkit::TempDir sources;
  stdfs::path games = home.root() / "games";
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
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& p) { return p == "planning" ? 0 : p == "downloading" ? 1 : 2; };
    return rank(a) < rank(b);
  }));
  EXPECT_NE(std::find(phases.begin(), phases.end(), "downloading"), phases.end());
  const auto& last = events.back()["payload"];
  EXPECT_EQ(last[0]["installed_version"], "1.0.0");
  EXPECT_EQ(last[0]["playable"], true);

  EXPECT_EQ(read_tree(games / "t1"), read_tree(sources / "v1"));
  EXPECT_TRUE(testkit::is_executable(games / "t1/bin/start"));
  auto asked = chunk_requests();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, release.chunk_paths());
}

TEST_F(InstallThroughTheLauncher, AnUpdateFetchesOnlyTheChangedChunks) {
  make_source(sources / "v1");
  auto v1 = publish(sources / "v1");
  auto launcher = start();
  ASSERT_TRUE(launcher.call("refresh_library").ok);
  install(launcher);

  stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
  auto game = fs::read_file(sources / "v2/game.bin");
  game.replace(200 * 1024, 4, "v2!!");
  put_file(sources / "v2/game.bin", game);
  put_file(sources / "v2/data/new.txt", prose(1000, 7));
  stdfs::remove(sources / "v2/data/empty.cfg");
  auto v2 = publish(sources / "v2", testkit::versioned("2.0.0"));
  auto refreshed = launcher.call("refresh_library");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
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
  EXPECT_EQ(fresh.size(), 2u);
}

}  // namespace
}  // namespace vexo::library
