// The snapshot at start, and the local API that setup starts, over the launcher's whole life.
#include <sys/stat.h>

#include <string>

#include "support/fs.hpp"
#include "tests/localapi/api_client.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

std::filesystem::path lockfile(const LauncherHome& home) {
  return home.temp() / "vexo-launcher/launcher.json";
}

TEST(SnapshotTest, AtStartEveryPartAnswersWithItsStartStateInKeyOrder) {
  LauncherHome home;
  // A stored session whose renewal the service holds back: the account stays "restoring" for as long
  // as the test needs, instead of racing the start-up restore.
  vexo::testkit::FakeService service;
  vexo::testkit::Reply held = vexo::testkit::Reply::json(200, "{}");
  held.stall_after = 0;
  service.on("POST", "/v1/auth/refresh", held);
  fs::ensure_private_dir(home.app_data() / "secrets");
  fs::write_private_file(home.app_data() / "secrets/refresh-token.token", "rt-stored");
  auto launcher = Launcher::start(home, {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url())});
  // Commands are answered only once setup is done, so the lockfile is there after the reply.
  auto reply = launcher.call("snapshot");
  ASSERT_TRUE(reply.ok) << reply.value;
  auto lock = nlohmann::json::parse(fs::read_file(lockfile(home)));
  const std::string port = std::to_string(lock.at("port").get<int>());
  EXPECT_EQ(
      reply.text,
      R"({"account":{"status":"restoring","player":null,"expires_at":null,"pending":null,"error":null},)"
      R"("titles":[],"games":[],"presence":{"playing":{},"online":0},)"
      R"("friends":{"connected":false,"friends":[],"incoming":[],"outgoing":[],"unread":{},"conversations":[]},)"
      R"("settings":{"install_root":")" +
          (home.data_home() / "VexoGames/Games").string() +
          R"(","auto_update":true,"close_to_tray":true,"hide_on_play":false,)"
          R"("start_with_system":false,"share_presence":true},)"
          R"("launcher":{"version":"26.815.83","session_url":")" +
          service.base_url() + R"(","local_port":)" + port + R"(,"linked":0}})");
  // Nothing of the start wrote a configuration.
  EXPECT_FALSE(std::filesystem::exists(home.app_data() / "config.json"));
}

TEST(SnapshotTest, TheSessionUrlAndStartWithSystemComeFromTheirSources) {
  LauncherHome home;
  // config.json says start_with_system, but the system has no autostart entry: false.
  std::filesystem::create_directories(home.app_data());
  fs::write_atomic(home.app_data() / "config.json", R"({"start_with_system": true})");
  auto launcher = Launcher::start(home, {shell::EnvChange::set("VEXO_SESSION_URL", "http://127.0.0.1:9/")});
  auto reply = launcher.call("snapshot");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["settings"]["start_with_system"], false);
  EXPECT_EQ(reply.value["launcher"]["session_url"], "http://127.0.0.1:9");
}

TEST(SnapshotTest, TheLocalApiRunsWhileTheLauncherDoesAndItsLockfileGoesWithIt) {
  LauncherHome home;
  auto launcher = Launcher::start(home);
  auto snapshot = launcher.call("snapshot");
  struct stat info {};
  ASSERT_EQ(::stat(lockfile(home).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(lockfile(home).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto lock = nlohmann::json::parse(fs::read_file(lockfile(home)));
  auto port = lock.at("port").get<std::uint16_t>();
  EXPECT_EQ(snapshot.value["launcher"]["local_port"], port);
  EXPECT_EQ(snapshot.value["launcher"]["session_url"], "https://api.vexo.example");
  EXPECT_EQ(localapi::test_support::exchange(port, "GET", "/healthz"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
            "Connection: close\r\n\r\n{\"status\":\"ok\"}");

  EXPECT_EQ(launcher.quit().text(), "exit status: 0");
  EXPECT_FALSE(std::filesystem::exists(lockfile(home)));
}

TEST(SnapshotTest, ALockfileThatCannotBeWrittenEndsTheStart) {
  LauncherHome home;
  // A file where the discovery folder belongs.
  fs::write_atomic(home.temp() / "vexo-launcher", "");
  auto status = Launcher::run_to_end(home, {"--headless", "--bridge", (home.root() / "b.sock").string()});
  EXPECT_EQ(status.text(), "exit status: 1");
  EXPECT_TRUE(fs::read_file(home.root() / "once.err")
                  .starts_with("Failed to setup app: error encountered during setup hook: "))
      << fs::read_file(home.root() / "once.err");
  EXPECT_EQ(fs::read_file(home.temp() / "vexo-launcher"), "");
}

}  // namespace
}  // namespace vexo::testkit
