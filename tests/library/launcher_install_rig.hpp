// The game library through the real launcher over its headless bridge: the catalogue, pointers and
// content from a fake service, the games folder a real one. A test may look at (and change) every
// content reply before it goes out, on the fake's thread, or hold some back.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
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

struct LauncherInstall : ::testing::Test {
  // Sees every content request (its path below the content base) and may change its reply. It runs
  // on the fake's thread, so it must not block.
  using ContentHook = std::function<void(const std::string& path, vexo::testkit::Reply& reply)>;

  LauncherInstall() {
    service.on_prefix("GET", "/content/", [this](const vexo::testkit::RecordedRequest& r) {
      const std::string path = r.path.substr(std::string("/content/").size());
      auto reply = store_reply(path);
      std::lock_guard lock(hook_mutex);
      if (content_hook) content_hook(path, reply);
      return reply;
    });
  }

  void set_content_hook(ContentHook hook) {
    std::lock_guard lock(hook_mutex);
    content_hook = std::move(hook);
  }

  // Holds back the replies for these content paths until the returned flag turns true; it takes the
  // place of any content hook set before.
  std::shared_ptr<std::atomic<bool>> hold_back(std::set<std::string> paths) {
    auto hold = std::make_shared<std::atomic<bool>>(false);
    set_content_hook([paths = std::move(paths), hold](const std::string& path, vexo::testkit::Reply& reply) {
      if (paths.contains(path)) reply.hold = hold;
    });
    return hold;
  }

  vexo::testkit::Reply store_reply(const std::string& path) {
    std::lock_guard lock(objects_mutex);
    auto found = objects.find(path);
    if (found == objects.end()) return vexo::testkit::Reply::text(404, "not found");
    return vexo::testkit::Reply::text(200, found->second);
  }

  PackedRelease publish(const std::filesystem::path& folder, ReleaseOptions options = {}) {
    auto release = pack_release(folder, options, [this](const std::string& path, std::string_view bytes) {
      std::lock_guard lock(objects_mutex);
      objects[path] = std::string(bytes);
    });
    ReleaseStore::serve_pointer(service, release);
    service.on("GET", "/v1/catalog",
               [this, body = catalog_body({&release})](const vexo::testkit::RecordedRequest&) {
                 auto reply = vexo::testkit::Reply::json(200, body);
                 std::lock_guard lock(hook_mutex);
                 reply.hold = catalog_hold;
                 return reply;
               });
    return release;
  }

  // A launcher whose start-up refresh has ended, its "library" event read: the events after this
  // are those of what the test does. Its catalogue reply waits until the bridge is connected, so the
  // event cannot go out before this client listens.
  Launcher start_settled(std::vector<shell::EnvChange> extra = {}) {
    auto held = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(hook_mutex);
      catalog_hold = held;
    }
    auto launcher = start(std::move(extra));
    // An answer on the bridge: the launcher has taken this client in, so it hears every event.
    launcher.window();
    held->store(true);
    {
      std::lock_guard lock(hook_mutex);
      catalog_hold = nullptr;
    }
    launcher.next_event("library");
    return launcher;
  }

  Launcher start(std::vector<shell::EnvChange> extra = {}) {
    std::vector<shell::EnvChange> env = {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url()),
                                         shell::EnvChange::set("VEXO_CONTENT_BASE", service.url("/content")),
                                         shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string())};
    env.insert(env.end(), extra.begin(), extra.end());
    return Launcher::start(home, std::move(env));
  }

  // Every event from now up to the "library" event that shows t1 as `done_status` after it was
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

  // Reads events up to the first "library" event after the title went "working" that shows it
  // otherwise: the end of the job that the last install_title or cancel_install concerned.
  nlohmann::json end_of_job(Launcher& launcher) {
    bool working = false;
    for (;;) {
      auto event = launcher.next_any_event();
      if (event["event"] != "library") continue;
      const auto status = status_of(event["payload"], "t1");
      if (status == "working") {
        working = true;
      } else if (working) {
        return event["payload"];
      }
    }
  }

  std::vector<std::string> chunk_requests() const { return testkit::chunk_requests(service); }

  std::mutex objects_mutex;
  std::map<std::string, std::string> objects;
  std::mutex hook_mutex;  // guards the two below
  ContentHook content_hook;
  std::shared_ptr<std::atomic<bool>> catalog_hold;  // the hold of catalogue replies; none: at once
  LauncherHome home;
  TempDir sources;
  std::filesystem::path games = home.root() / "games";
  // Last, so it stops before anything its scripts use goes.
  vexo::testkit::FakeService service;
};

}  // namespace vexo::testkit
