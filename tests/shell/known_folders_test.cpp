/*
 * Checks how the per-user folders are derived from environment variables, and how the temporary
 * folder is made on disk. Lookups go through a function that reads a map, so the path tests do not
 * depend on the real environment; the account fallback and the make_temp test do touch the system.
 * The latter first lets make_temp create its folder, then plants unsuitable entries at the same
 * path and compares the error texts.
 */
#include "shell/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/support/error_of.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::shell {
namespace {

// The lambda owns its copy of the map, so the returned object may outlive the argument. A missing
// name gives nullopt while an empty value stays an empty string, which lets the cases tell "unset"
// from "empty".
KnownFolders folders(std::map<std::string, std::string> env) {
  return KnownFolders([env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(KnownFoldersTest, XdgValuesWhenAbsoluteElseHomeFallbacks) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string roaming;
    std::string local;
  };
  const std::vector<Case> cases = {
      {"set",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg",
       "/data"},
      {"unset", {{"HOME", "/home/p"}}, "/home/p/.config", "/home/p/.local/share"},
      {"empty",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/p/.config",
       "/home/p/.local/share"},
      {"relative",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
       "/home/p/.config",
       "/home/p/.local/share"},
  };
  // A relative or empty value counts as unset: XDG_CONFIG_HOME=cfg gives /home/p/.config, not a
  // path under the working directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folders(c.env).roaming(), c.roaming);
    EXPECT_EQ(folders(c.env).local(), c.local);
  }
}

TEST(KnownFoldersTest, HomeFallsBackToTheAccountEntry) {
  // With no HOME in the map the result depends on the account running the test, so it is checked
  // for being absolute and then reused as the expected base. A relative HOME must lead to the same
  // base.
  const std::filesystem::path account = folders({}).home();
  EXPECT_TRUE(account.is_absolute());
  EXPECT_EQ(folders({{"HOME", "relative"}}).roaming(), account / ".config");
  EXPECT_EQ(folders({}).local(), account / ".local/share");
}

// The temporary folder is the user's own, as on the target platform: never the shared /tmp, where a
// folder another user made first would stop the launcher or hold what it writes.
TEST(KnownFoldersTest, TempIsTheRuntimeFolderElseTmpdirElseAPrivateFolderOfTheUser) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string temp;
  };
  const std::vector<Case> cases = {
      {"runtime first", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/scratch"}}, "/run/user/7"},
      {"relative runtime", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "/scratch"}}, "/scratch"},
      {"tmpdir", {{"TMPDIR", "/scratch"}, {"HOME", "/home/p"}}, "/scratch"},
      {"empty tmpdir", {{"TMPDIR", ""}, {"HOME", "/home/p"}}, "/home/p/.cache/vexo-tmp"},
      {"neither", {{"HOME", "/home/p"}}, "/home/p/.cache/vexo-tmp"},
      {"cache home", {{"HOME", "/home/p"}, {"XDG_CACHE_HOME", "/c"}}, "/c/vexo-tmp"},
  };
  // A rejected value passes the choice on to the next candidate: the relative "run" yields to
  // /scratch, and an empty TMPDIR yields to the cache folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folders(c.env).temp(), c.temp);
  }
}

// Uses lstat so that a link is reported itself rather than its target. The mask drops the file
// type bits, leaving 0700 for a private folder; 0 means the path could not be read.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(KnownFoldersTest, MakeTempCreatesOnlyTheUsersOwnFolderAndRefusesOneItCannotTrust) {
  namespace sfs = std::filesystem;
  testkit::TempDir dir;
  const auto cache = dir / "cache";
  const auto own = folders({{"XDG_CACHE_HOME", cache.string()}});

  // The session's folders are used as they are: nothing is made or changed there.
  EXPECT_EQ(folders({{"TMPDIR", (dir / "none").string()}}).make_temp(), dir / "none");
  EXPECT_FALSE(sfs::exists(dir / "none"));

  // The cache folder does not exist yet, so make_temp has to create the parent as well as its own
  // folder.
  EXPECT_EQ(own.make_temp(), cache / "vexo-tmp");
  EXPECT_EQ(mode_of(cache / "vexo-tmp"), 0700);
  // A second call must accept the folder that the first one made.
  EXPECT_EQ(own.make_temp(), cache / "vexo-tmp");

  struct Case {
    std::string what;
    std::function<void(const sfs::path&)> plant;
    std::string error;
  };
  std::vector<Case> cases = {
      {"a link to a folder",
       [&](const sfs::path& p) {
         // Lives outside the cache folder, so it survives the cleanup between cases and can be
         // inspected at the end.
         sfs::create_directory(dir / "elsewhere");
         sfs::create_directory_symlink(dir / "elsewhere", p);
       },
       "is a symbolic link"},
      {"a file", [](const sfs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
      {"a folder others may write",
       [](const sfs::path& p) {
         // The mode is set by a separate chmod because the umask would strip bits from the one
         // given at creation.
         sfs::create_directory(p);
         ::chmod(p.c_str(), 0777);
       },
       "is writable by other users (mode 0777)"},
  };
  // Only root can give a folder away.
  if (::geteuid() == 0) {
    cases.push_back({"a folder of another user",
                     [](const sfs::path& p) {
                       sfs::create_directory(p);
                       ::chmod(p.c_str(), 0700);
                       ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
                     },
                     "is owned by another user (uid 4242)"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty cache folder. remove_all deletes a planted link itself
    // without following it.
    sfs::remove_all(cache);
    sfs::create_directory(cache);
    c.plant(cache / "vexo-tmp");
    EXPECT_EQ(testkit::error_text([&] { own.make_temp(); }), c.error);
  }
  // Nothing may have been written through the planted link.
  EXPECT_TRUE(sfs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace vexo::shell
