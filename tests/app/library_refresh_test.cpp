// The library refresh of the real launcher: at start, on refresh_library and after save_settings, against
// a loopback service.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

// Runs a launcher process against a scripted HTTP service and compares the "library" events it
// publishes with the replies it was given. The fixture's start() points the process at the service
// and at a games folder inside a temporary home, and returns once the first catalogue reply is let
// go. From then on a test swaps a route with service_.on, sends a command, and reads the command's
// reply and the next event. Routes and installed records must therefore be in place before the
// command that reads them.
const std::string installed_record =
    R"({"version":"1.0","installed_at":5,"manifest":{"version":"1.0","executable":"game","total_size":42}})";

class LibraryRefreshTest : public ::testing::Test {
 protected:
  // The start-up refresh's catalogue reply is held until the bridge is connected, so its "library"
  // event is seen rather than raced.
  Launcher start(vexo::testkit::Reply first_catalog) {
    // The reply carries the same flag that the fixture keeps, so it has to be attached before the
    // route is registered.
    first_catalog.hold = release_;
    service_.on("GET", "/v1/catalog", first_catalog);
    auto launcher =
        Launcher::start(home_, {shell::EnvChange::set("VEXO_SESSION_URL", service_.base_url()),
                                shell::EnvChange::set("VEXO_CONTENT_BASE", service_.url("/content")),
                                shell::EnvChange::set("VEXO_INSTALL_ROOT", games().string())});
    service_.wait_for_requests(1);
    // The flag is never lowered again, so a second start() within one test would not be held back.
    release_->store(true);
    return launcher;
  }
  std::filesystem::path games() const { return home_.root() / "games"; }

  // Waits for a line of standard output that holds `needle`; false after 30 s.
  static bool wait_for_output(Launcher& launcher, const std::string& needle) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The whole output is searched on each pass, so text printed before the call counts too.
    while (launcher.out().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Steps past each match, so overlapping ones are not counted: "aa" occurs once in "aaa". The
    // needle must not be empty, as the search would then stay at one position for ever.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
      ++count;
    return count;
  }

  LauncherHome home_;
  vexo::testkit::FakeService service_;
  // Shared, because the held reply needs the flag as well as the fixture.
  std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LibraryRefreshTest, StartUpThenOnDemandPublishTheLibrary) {
  auto launcher = start(vexo::testkit::Reply::json(200, R"({"titles":[]})"));
  EXPECT_EQ(launcher.next_event("library"), nlohmann::json::array());

  // The three replies form a chain: the catalogue names t1, its stable channel names m/t1.json,
  // and that path is looked up under VEXO_CONTENT_BASE, which ends in /content.
  service_.on("GET", "/v1/catalog",
              vexo::testkit::Reply::json(200, R"({"schema":1,"titles":[{"id":"t1","name":"One"}]})"));
  service_.on("GET", "/v1/titles/t1/channels/stable",
              vexo::testkit::Reply::json(200, R"({"schema":1,"version":"2.0","manifest":"m/t1.json"})"));
  service_.on("GET", "/content/m/t1.json",
              vexo::testkit::Reply::json(
                  200, R"({"schema":1,"version":"2.0","total_size":300,"download_size":120})"));
  auto reply = launcher.call("refresh_library");
  ASSERT_TRUE(reply.ok) << reply.value;
  // The command itself answers null; the titles travel in the event.
  EXPECT_EQ(reply.text, "null");
  auto library = launcher.next_event("library");
  // The bytes and their key order are the library tests' concern; here the values arrive.
  EXPECT_EQ(
      library,
      nlohmann::json::parse(
          R"([{"id":"t1","name":"One","publisher":"","blurb":"","icon":null,"cover":null,"background":null,)"
          R"("channel":"stable","channels":["stable"],"auto_update":true,"status":"not_installed",)"
          R"("installed_version":null,"latest_version":"2.0","install_dir":")" +
          (games() / "t1").string() +
          R"(","installed_size":300,"download_size":120,"playable":false,"error":null,"error_detail":null}])"));
  EXPECT_EQ(launcher.call("snapshot").value["titles"], library);
}

TEST_F(LibraryRefreshTest, OfflineTheInstalledTitlesShowAndTheCommandFails) {
  // The record has to exist before start(), since the start-up refresh already reads it.
  std::filesystem::create_directories(games() / "t1" / ".vexo");
  fs::write_atomic(games() / "t1" / ".vexo" / "installed.json", installed_record);
  auto launcher = start(vexo::testkit::Reply::json(503, R"({"message":"down for maintenance"})"));

  auto library = launcher.next_event("library");
  // With no catalogue, t1 can come only from its installed record, which is also where the 42
  // bytes are from. The assertion guards the indexing below.
  ASSERT_EQ(library.size(), 1u) << library;
  EXPECT_EQ(library[0]["id"], "t1");
  EXPECT_EQ(library[0]["status"], "ready");
  EXPECT_EQ(library[0]["installed_version"], "1.0");
  EXPECT_EQ(library[0]["installed_size"], 42);
  EXPECT_EQ(library[0]["playable"], true);
  EXPECT_EQ(library[0]["error"], "The catalog could not be reached.");
  EXPECT_EQ(library[0]["error_detail"], "down for maintenance");
  // The event can arrive before the log line is written, so the output is awaited before it is
  // counted.
  EXPECT_TRUE(wait_for_output(launcher, "the library could not be refreshed")) << launcher.out();
  EXPECT_NE(launcher.out().find("down for maintenance"), std::string::npos);
  // The refresh says what failed, the start-up task that it gave up: each once.
  const std::string out = launcher.out();
  EXPECT_EQ(count_of(out, "the catalog could not be read"), 1u) << out;
  EXPECT_EQ(count_of(out, "the library could not be refreshed"), 1u) << out;

  // This body is plain text without a "message" field, so the detail falls back to the status
  // code, unlike the 503 above.
  service_.on("GET", "/v1/catalog", vexo::testkit::Reply::text(502, "bad gateway"));
  auto reply = launcher.call("refresh_library");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "HTTP 502");
  library = launcher.next_event("library");
  EXPECT_EQ(library[0]["error_detail"], "HTTP 502");
  EXPECT_EQ(library[0]["status"], "ready");
}

TEST_F(LibraryRefreshTest, SavedSettingsRefreshTheLibraryUnderTheNewRoot) {
  auto launcher = start(vexo::testkit::Reply::json(200, R"({"titles":[{"id":"t1"}]})"));
  auto library = launcher.next_event("library");
  EXPECT_EQ(library[0]["install_dir"], (games() / "t1").string());

  const auto other = home_.root() / "other-games";
  std::filesystem::create_directories(other / "t1" / ".vexo");
  // Only the new root holds a record, so an installed_version of "1.0" shows that the refresh
  // looked there.
  fs::write_atomic(other / "t1" / ".vexo" / "installed.json", installed_record);
  const nlohmann::json settings = {{"install_root", other.string()}, {"auto_update", true},
                                   {"close_to_tray", true},          {"hide_on_play", false},
                                   {"start_with_system", false},     {"share_presence", true}};
  auto reply = launcher.call("save_settings", {{"settings", settings}});
  ASSERT_TRUE(reply.ok) << reply.value;
  library = launcher.next_event("library");
  EXPECT_EQ(library[0]["install_dir"], (other / "t1").string());
  EXPECT_EQ(library[0]["installed_version"], "1.0");

  // A catalogue that cannot be read does not fail the save.
  service_.on("GET", "/v1/catalog", vexo::testkit::Reply::text(500, ""));
  // Saving the same values again still triggers a refresh, which the event with the new error
  // shows.
  reply = launcher.call("save_settings", {{"settings", settings}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(launcher.next_event("library")[0]["error_detail"], "HTTP 500");
}

}  // namespace
}  // namespace vexo::testkit
