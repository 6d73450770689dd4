// Uninstall through the real launcher over its headless bridge: the folder goes whole, the title's
// choices stay, and the refusals and a folder that cannot be removed leave everything as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "tests/library/launcher_install_rig.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::Launcher;
using testkit::put_file;

struct UninstallThroughTheLauncher : testkit::LauncherInstall {
  UninstallThroughTheLauncher() {
    put_file(source / "game.bin", testkit::noise(100 * 1024, 1));
    put_file(source / "data/levels.txt", testkit::prose(20 * 1024, 2));
    release = publish(source);
  }

  Launcher installed(std::vector<shell::EnvChange> extra = {}) {
    auto launcher = start_settled(std::move(extra));
    install(launcher);
    return launcher;
  }

  // The catalogue from now on names the title `name`, so a "library" event tells which refresh sent it.
  void name_title(const std::string& name) {
    auto entry = release.catalog_entry();
    entry["name"] = name;
    service.on("GET", "/v1/catalog",
               vexo::testkit::Reply::json(200, nlohmann::json{{"schema", 1}, {"titles", {entry}}}.dump()));
  }

  // The next "library" event that names the title differently from `skip`.
  static nlohmann::json next_library_not_named(Launcher& launcher, const std::string& skip) {
    for (;;) {
      auto library = launcher.next_event("library");
      if (library.empty() || library[0]["name"] != skip) return library;
    }
  }

  stdfs::path source = sources / "v1";
  testkit::PackedRelease release;
};

TEST_F(UninstallThroughTheLauncher, TheFolderGoesWholeAndTheTitlesChoicesStay) {
  auto launcher = installed();
  ASSERT_TRUE(launcher.call("set_channel", {{"id", "t1"}, {"channel", "stable"}}).ok);
  ASSERT_TRUE(launcher.call("set_auto_update", {{"id", "t1"}, {"on", false}}).ok);
  const auto config_before = fs::read_file(home.app_data() / "config.json");
  // What the player and an interrupted download left there goes too.
  put_file(games / "t1/saves/slot1.sav", "progress");
  put_file(games / "t1/.vexo/journal/abc.json", "{}");
  put_file(games / "t1/.vexo/staging/abc", "partial");
  name_title("after the uninstall");

  auto reply = launcher.call("uninstall_title", {{"id", "t1"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  EXPECT_FALSE(stdfs::exists(games / "t1"));
  EXPECT_TRUE(stdfs::exists(games));
  auto library = next_library_not_named(launcher, "t1");
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0]["name"], "after the uninstall");
  EXPECT_EQ(library[0]["status"], "not_installed");
  EXPECT_EQ(library[0]["installed_version"], nullptr);
  EXPECT_EQ(library[0]["auto_update"], false);
  EXPECT_EQ(fs::read_file(home.app_data() / "config.json"), config_before);

  // Without a folder there is nothing to remove: the library is refreshed all the same.
  name_title("second uninstall");
  reply = launcher.call("uninstall_title", {{"id", "t1"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(next_library_not_named(launcher, "after the uninstall")[0]["name"], "second uninstall");
}

TEST_F(UninstallThroughTheLauncher, RefusalsDeleteNothing) {
  auto launcher = installed();
  put_file(games / "keep.txt", "beside the titles");
  struct Case {
    std::string id;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"", R"(title id "" cannot name a folder)"},
                                         {"..", R"(title id ".." cannot name a folder)"},
                                         {".", R"(title id "." cannot name a folder)"},
                                         {"t1/../t1", R"(title id "t1/../t1" cannot name a folder)"}}) {
    auto reply = launcher.call("uninstall_title", {{"id", c.id}});
    EXPECT_FALSE(reply.ok) << c.id;
    EXPECT_EQ(reply.value, c.error);
  }
  EXPECT_EQ(fs::read_file(games / "keep.txt"), "beside the titles");
  EXPECT_EQ(testkit::read_tree(games / "t1"), testkit::read_tree(source));

  // While an install of the title runs (its chunks held back), the uninstall is refused.
  stdfs::remove_all(games / "t1");
  const auto chunks = release.chunk_paths();
  auto hold = hold_back({chunks.begin(), chunks.end()});
  service.clear_requests();
  ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
  testkit::wait_until([&] { return !chunk_requests().empty(); });
  auto reply = launcher.call("uninstall_title", {{"id", "t1"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "t1 is busy; stop the download first");
  EXPECT_TRUE(stdfs::exists(games / "t1"));
  hold->store(true);
  events_until(launcher, "ready");
  EXPECT_EQ(testkit::read_tree(games / "t1"), testkit::read_tree(source));
}

TEST_F(UninstallThroughTheLauncher, AFolderThatCannotBeRemovedLeavesTheErrorAndNoLibraryEvent) {
  auto launcher = installed({testkit::bound_by_file_modes()});
  stdfs::permissions(games / "t1/data", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  name_title("after the failed uninstall");

  auto reply = launcher.call("uninstall_title", {{"id", "t1"}});
  stdfs::permissions(games / "t1/data", stdfs::perms::owner_all);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "remove " + (games / "t1").string() + ": Permission denied");
  EXPECT_TRUE(stdfs::exists(games / "t1/data/levels.txt"));

  // The next "library" comes from this refresh, not from the uninstall.
  name_title("the next refresh");
  ASSERT_TRUE(launcher.call("refresh_library").ok);
  auto library = next_library_not_named(launcher, "t1");
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0]["name"], "the next refresh");
}

// The removal of a large folder leaves the launcher's workers free: the page's snapshot and the
// notices answer all the while it runs.
TEST_F(UninstallThroughTheLauncher, TheLauncherAnswersWhileAFolderOfManyFilesGoes) {
  auto launcher = installed();
  const stdfs::path many = games / "t1/many";
  stdfs::create_directories(many);
  for (int i = 0; i < 100'000; ++i) {
    const auto file = many / std::to_string(i);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  // The first entry the removal meets in that folder: once it is gone, the folder is being emptied.
  const stdfs::path first = stdfs::directory_iterator(many)->path();

  name_title("after the uninstall");
  launcher.send_line(R"({"id":100000,"cmd":"uninstall_title","args":{"id":"t1"}})");
  testkit::wait_until([&] { return !stdfs::exists(first); });
  int snapshots = 0;
  int notices = 0;
  while (stdfs::exists(games / "t1")) {
    if (launcher.call("snapshot").ok) ++snapshots;
    if (launcher.call("notices").ok) ++notices;
  }
  EXPECT_GE(snapshots, 3);
  EXPECT_GE(notices, 3);
  EXPECT_EQ(testkit::status_of(next_library_not_named(launcher, "t1"), "t1"), "not_installed");
}

}  // namespace
}  // namespace vexo::library
