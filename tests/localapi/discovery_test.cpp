/*
 * Checks where the discovery files lie, how write_lockfile creates launcher.json and how
 * remove_lockfile takes it away. The functions find their folder through environment variables, so
 * each test on the disk builds a DiscoveryEnv first and stays inside its temporary folder. Writing
 * is tested for content, modes, links and refused folders, and removal for what it logs. The last
 * test pins the quoting of paths used in those log fields.
 */
#include "localapi/discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/log.hpp"
#include "tests/localapi/discovery_env.hpp"

namespace vexo::localapi {
namespace {

using test_support::DiscoveryEnv;
using test_support::error_text;
using test_support::mode_of;
using test_support::put;
using test_support::slurp;
namespace sfs = std::filesystem;

TEST(DiscoveryPaths, FollowTheTemporaryFolderWithoutTouchingTheDisk) {
  DiscoveryEnv env;
  EXPECT_EQ(discovery_dir(), env.folder());
  EXPECT_EQ(lockfile_path(), env.folder() / "launcher.json");
  EXPECT_EQ(handoff_path(), env.folder() / "handoff.json");
  EXPECT_FALSE(sfs::exists(env.folder()));

  // These guards override the ones in env for the rest of the test. With neither TMPDIR nor
  // XDG_RUNTIME_DIR set, the path falls back to the cache folder, with vexo-tmp as an extra level.
  shell::test_support::ScopedEnv unset("TMPDIR", nullptr);
  shell::test_support::ScopedEnv cache("XDG_CACHE_HOME", (env.tmp / "cache").c_str());
  EXPECT_EQ(lockfile_path(), env.tmp / "cache/vexo-tmp/vexo-launcher/launcher.json");
  EXPECT_FALSE(sfs::exists(env.tmp / "cache"));
}

TEST(WriteLockfile, WritesTheCompactRecordPrivately) {
  DiscoveryEnv env;
  // Neither "not" nor "yet" exists, so the write has to create the parents as well.
  shell::test_support::ScopedEnv nested("TMPDIR", (env.tmp / "not/yet").c_str());
  const auto folder = env.tmp / "not/yet/vexo-launcher";
  // Under this mask a file asked for with 0666 ends up 0644 and a folder asked for with 0777 ends
  // up 0755. The modes 0600 and 0700 below therefore have to come from the code under test.
  test_support::UmaskGuard umask(022);

  EXPECT_EQ(write_lockfile(4312, "s\"e\\c"), folder / "launcher.json");
  EXPECT_EQ(slurp(folder / "launcher.json"), R"({"port":4312,"secret":"s\"e\\c","scheme":"http"})");
  EXPECT_EQ(mode_of(folder / "launcher.json"), 0600);
  EXPECT_EQ(mode_of(folder), 0700);

  // The second write meets the folder and file left by the first and must replace the record
  // whole. 65535 is the highest port number.
  write_lockfile(65535, "");
  EXPECT_EQ(slurp(folder / "launcher.json"), R"({"port":65535,"secret":"","scheme":"http"})");
  EXPECT_EQ(sfs::directory_iterator(folder)->path().filename(), "launcher.json");
}

TEST(WriteLockfile, ReplacesALinkAtTheFileInsteadOfWritingThroughIt) {
  DiscoveryEnv env;
  sfs::create_directory(env.folder());
  // Mode 0700 gets the folder past the ownership and mode checks, so the link at the file is the
  // only unusual thing here.
  sfs::permissions(env.folder(), sfs::perms::owner_all);
  const auto outside = env.tmp / "outside.txt";
  put(outside, "keep me");
  sfs::create_symlink(outside, env.folder() / "launcher.json");

  write_lockfile(80, "x");
  EXPECT_FALSE(sfs::is_symlink(env.folder() / "launcher.json"));
  EXPECT_EQ(slurp(env.folder() / "launcher.json"), R"({"port":80,"secret":"x","scheme":"http"})");
  EXPECT_EQ(slurp(outside), "keep me");
}

// One unacceptable state of the discovery folder: arrange sets it up inside a fresh env, and
// reason is the end of the expected error text.
struct FolderCase {
  const char* name;
  std::function<void(const DiscoveryEnv&)> arrange;
  const char* reason;
};

TEST(WriteLockfile, RefusesADiscoveryFolderThatIsNotThisUsersOwn) {
  const FolderCase cases[] = {
      {"link to a real folder",
       [](const DiscoveryEnv& env) {
         sfs::create_directory(env.tmp / "elsewhere");
         // The target alone would be acceptable, so the refusal can only be due to the link.
         sfs::permissions(env.tmp / "elsewhere", sfs::perms::owner_all);
         sfs::create_directory_symlink(env.tmp / "elsewhere", env.folder());
       },
       "is a symbolic link"},
      {"plain file", [](const DiscoveryEnv& env) { put(env.folder(), ""); }, "is not a folder"},
      {"writable by everyone",
       [](const DiscoveryEnv& env) {
         sfs::create_directory(env.folder());
         // Set in a separate step because the umask trims the mode given at creation but not one
         // set afterwards.
         sfs::permissions(env.folder(), sfs::perms::all);
       },
       "is writable by other users (mode 0777)"},
      {"owned by another user",
       [](const DiscoveryEnv& env) {
         sfs::create_directory(env.folder());
         sfs::permissions(env.folder(), sfs::perms::owner_all);
         // If the change of owner failed, the folder would be acceptable and the case would test
         // nothing, so it stops here.
         if (::chown(env.folder().c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "is owned by another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another user takes root, so other users skip this case.
    if (std::string_view(c.name) == "owned by another user" && ::geteuid() != 0) continue;
    DiscoveryEnv env;
    c.arrange(env);
    EXPECT_EQ(error_text([] { write_lockfile(80, "x"); }),
              "create " + env.folder().string() + ": " + c.reason);
    // In the link case this path leads into "elsewhere", so it also shows that nothing was written
    // through the link.
    EXPECT_FALSE(sfs::exists(env.folder() / "launcher.json"));
  }
}

TEST(WriteLockfile, NamesTheFileWhenItCannotBeWritten) {
  DiscoveryEnv env;
  // A folder with something in it stands where the file should go, so the failure comes from the
  // file step and the message starts with "write" rather than "create".
  sfs::create_directories(env.folder() / "launcher.json/inside");
  sfs::permissions(env.folder(), sfs::perms::owner_all);
  EXPECT_EQ(error_text([] { write_lockfile(80, "x"); }),
            "write " + (env.folder() / "launcher.json").string() + ": Is a directory");
}

TEST(RemoveLockfile, LogsARemovalOnceAndAFailureAsAWarning) {
  DiscoveryEnv env;
  log::Capture capture;
  log::WrittenLines written;
  const auto file = write_lockfile(80, "x");
  const std::string field = "\"" + file.string() + "\"";

  remove_lockfile(file);
  // The file is already gone; this call must succeed silently, which the single line and single
  // event below prove.
  remove_lockfile(file);
  EXPECT_EQ(
      written.without_time(),
      std::vector<std::string>{" INFO vexo_launcher_lib::localapi: lockfile removed lockfile=" + field});
  EXPECT_FALSE(sfs::exists(file));
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, log::target::localapi);
  EXPECT_EQ(events[0].message, "lockfile removed");
  EXPECT_EQ(events[0].field("lockfile"), field);

  // This empties the captured events only. The written lines keep accumulating, which is why two
  // are expected at the end.
  capture.clear();
  // A folder under the lockfile's name makes the removal fail with something other than a missing
  // file, the case that earns a warning.
  sfs::create_directory(file);
  remove_lockfile(file);
  events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, "could not remove the lockfile");
  EXPECT_EQ(events[0].field("lockfile"), field);
  EXPECT_EQ(events[0].field("err"), "Is a directory");
  EXPECT_TRUE(sfs::is_directory(file));
  ASSERT_EQ(written.without_time().size(), 2u);
  EXPECT_EQ(written.without_time()[1],
            " WARN vexo_launcher_lib::localapi: could not remove the lockfile lockfile=" + field +
                " err=\"Is a directory\"");
}

TEST(QuotedPath, EscapesLikeADebugString) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/vexo-launcher/launcher.json", R"("/tmp/vexo-launcher/launcher.json")"},
      {"/tmp/a \"b\"\\c", R"("/tmp/a \"b\"\\c")"},
      {"/tmp/line\nfeed\ttab\x01", R"("/tmp/line\nfeed\ttab\u{1}")"},
      {"/tmp/caf\xc3\xa9", "\"/tmp/caf\xc3\xa9\""},
      {"/tmp/bad\xff", "\"/tmp/bad\xef\xbf\xbd\""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(quoted(path), expected) << path;
}

}  // namespace
}  // namespace vexo::localapi
