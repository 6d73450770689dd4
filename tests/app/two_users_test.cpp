// Two users of one machine, each with a launcher, and neither with a session that names a temporary
// folder: each launcher keeps its discovery files in a folder of its own user.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/process.hpp"
#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"

namespace vexo::testkit {
namespace {

namespace sfs = std::filesystem;

// A uid with no account: nobody's files are touched under it.
constexpr uid_t other_uid = 54321;

// Whether a user without rights of their own can reach `path` (every folder above it searchable).
bool reachable_by_others(const sfs::path& path) {
  for (auto p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

struct Owner {
  uid_t uid;
  mode_t mode;
  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner owner_of(const sfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

void give_away(const sfs::path& root, uid_t uid) {
  ASSERT_EQ(::chown(root.c_str(), uid, uid), 0);
  for (const auto& entry : sfs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

TEST(TwoUsersTest, EachUsersLauncherStartsWithDiscoveryFilesNoOtherUserCanReach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the second launcher as another user";
  if (::getpwuid(other_uid) != nullptr) GTEST_SKIP() << "uid " << other_uid << " belongs to an account here";
  if (!sfs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed (util-linux)";
  LauncherHome first_home;
  LauncherHome second_home;
  if (!reachable_by_others(second_home.root()) || !reachable_by_others(VEXO_LAUNCHER_EXE))
    GTEST_SKIP() << "another user cannot reach the test folders or the launcher here";
  give_away(second_home.root(), other_uid);

  // No runtime folder and no TMPDIR: the launcher falls back on a folder of the user's own.
  const std::vector<shell::EnvChange> bare = {shell::EnvChange::unset("XDG_RUNTIME_DIR"),
                                              shell::EnvChange::unset("TMPDIR"),
                                              shell::EnvChange::unset("XDG_CACHE_HOME")};
  auto first = Launcher::start(first_home, bare);
  first.window();
  auto as_other = bare;
  as_other.push_back(as_user(other_uid));
  auto second = Launcher::start(second_home, as_other);
  second.window();
  ASSERT_TRUE(first.running());
  ASSERT_TRUE(second.running()) << second.err();

  const auto discovery = [](const LauncherHome& home) {
    return home.root() / "home/.cache/vexo-tmp/vexo-launcher";
  };
  const auto first_lockfile = discovery(first_home) / "launcher.json";
  const auto second_lockfile = discovery(second_home) / "launcher.json";
  EXPECT_EQ(owner_of(first_home.root() / "home/.cache/vexo-tmp"), (Owner{0, 0700}));
  EXPECT_EQ(owner_of(discovery(first_home)), (Owner{0, 0700}));
  EXPECT_EQ(owner_of(first_lockfile), (Owner{0, 0600}));
  EXPECT_EQ(owner_of(second_home.root() / "home/.cache/vexo-tmp"), (Owner{other_uid, 0700}));
  EXPECT_EQ(owner_of(discovery(second_home)), (Owner{other_uid, 0700}));
  EXPECT_EQ(owner_of(second_lockfile), (Owner{other_uid, 0600}));
  const auto first_address = nlohmann::json::parse(fs::read_file(first_lockfile));
  const auto second_address = nlohmann::json::parse(fs::read_file(second_lockfile));
  EXPECT_NE(first_address["port"], second_address["port"]);
  EXPECT_NE(first_address["secret"], second_address["secret"]);

  // The other user can neither read the first user's lockfile nor put a hand-off beside it.
  auto try_as_other = [&](std::vector<std::string> args) {
    shell::SpawnOptions options;
    options.program = "/usr/bin/setpriv";
    options.args = {"--reuid=" + std::to_string(other_uid), "--regid=" + std::to_string(other_uid),
                    "--clear-groups", "--"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.quiet = true;
    return shell::Process::spawn(options).wait();
  };
  EXPECT_FALSE(try_as_other({"/bin/cat", first_lockfile.string()}).success());
  EXPECT_FALSE(
      try_as_other({"/bin/sh", "-c", "echo {} > \"$0\"", (discovery(first_home) / "handoff.json").string()})
          .success());
  EXPECT_FALSE(sfs::exists(discovery(first_home) / "handoff.json"));

  EXPECT_EQ(second.quit().text(), "exit status: 0");
  EXPECT_EQ(first.quit().text(), "exit status: 0");
  EXPECT_FALSE(sfs::exists(first_lockfile));
  EXPECT_FALSE(sfs::exists(second_lockfile));
}

}  // namespace
}  // namespace vexo::testkit
