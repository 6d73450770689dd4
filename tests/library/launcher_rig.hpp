// The real launcher over its headless bridge for library tests: a fake service that serves the
// catalogue, the channel pointers and the content network from releases packed in memory (chunks can
// be held back), and a real games folder.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/library/install_rig.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/release_pack.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {

// The title's status in a "library" payload, or "" when it is not listed.
inline std::string status_of(const nlohmann::json& library, const std::string& id) {
  for (const auto& view : library)
    if (view["id"] == id) return view["status"];
  return "";
}

struct LauncherRig : ::testing::Test {
  LauncherRig() {
    // Chunks come from the store unless the test holds them back.
    service.on_prefix("GET", "/content/", [this](const testing::RecordedRequest& r) {
      const std::string path = r.path.substr(std::string("/content/").size());
      auto reply = store_reply(path);
      if (path.starts_with("chunks/") && held.contains(path)) reply.hold = hold;
      if (path.starts_with("chunks/") && slow) reply.head_delay = std::chrono::milliseconds(10);
      return reply;
    });
  }

  testing::Reply store_reply(const std::string& path) {
    std::lock_guard lock(objects_mutex);
    auto found = objects.find(path);
    if (found == objects.end()) return testing::Reply::text(404, "not found");
    return testing::Reply::text(200, found->second);
  }

  PackedRelease publish(const std::filesystem::path& folder, ReleaseOptions options = {}) {
    auto release = pack_release(folder, options, [this](const std::string& path, std::string_view bytes) {
      std::lock_guard lock(objects_mutex);
      objects[path] = std::string(bytes);
    });
    ReleaseStore::serve_pointer(service, release);
    service.on("GET", "/v1/catalog", testing::Reply::json(200, catalog_body({&release})));
    return release;
  }

  Launcher start(std::vector<shell::EnvChange> extra = {}) {
    std::vector<shell::EnvChange> env = {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url()),
                                         shell::EnvChange::set("VEXO_CONTENT_BASE", service.url("/content")),
                                         shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string())};
    env.insert(env.end(), extra.begin(), extra.end());
    return Launcher::start(home, std::move(env));
  }

  // Every event after `begin` up to the "library" event that shows t1 as `done_status` after it was
  // "working", that one included; "progress" and "library" events before "working" are left out.
  static std::vector<nlohmann::json> events_until(Launcher& launcher, const std::string& done_status) {
    std::vector<nlohmann::json> events;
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

  // From install_title to the "library" event that shows the title done: every event between.
  std::vector<nlohmann::json> install(Launcher& launcher, const std::string& done_status = "ready") {
    auto reply = launcher.call("install_title", {{"id", "t1"}});
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    return events_until(launcher, done_status);
  }

  std::vector<std::string> chunk_requests() const { return testkit::chunk_requests(service); }

  testing::FakeService service;
  std::mutex objects_mutex;
  std::map<std::string, std::string> objects;
  std::set<std::string> held;
  std::atomic<bool> slow{false};
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
  LauncherHome home;
  TempDir sources;
  std::filesystem::path games = home.root() / "games";
};

}  // namespace vexo::testkit
