/*
 * Checks that one launcher per folder becomes the primary and that later launches hand it their
 * arguments and working folder, then end. Real second launchers are needed, so the test program
 * starts itself again: an environment variable makes the copy act as a launcher before any test
 * runs. The fixture's primary collects the launches it is handed in a list under a mutex. Other
 * tests cover files left by a killed primary, garbage on the socket, folders that are refused and
 * the default folder.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "shell/process.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

using testkit::TempDir;

// Also the base name of the files in the instance folder, which the tests look for with .sock and
// .lock added.
constexpr const char* app_id = "games.vexo.launcher";
constexpr const char* child_dir_env = "VEXO_TEST_INSTANCE_DIR";
constexpr const char* child_report_env = "VEXO_TEST_INSTANCE_REPORT";

// This test program, run again with child_dir_env set, acts as a launcher: it acquires the
// instance in that folder with the arguments after "--" and its working folder. A secondary
// ends with 0. A primary writes "primary" to the FIFO named by child_report_env and stays until
// killed.
int run_child(const std::filesystem::path& dir) {
  std::vector<std::string> argv;
  // The kernel ends each argument with a NUL, so cutting at NULs keeps empty ones: "a\0\0b\0"
  // gives "a", "" and "b". It is read from here because SetUp() is given no argv.
  const std::string cmdline = fs::read_file("/proc/self/cmdline");
  for (std::size_t start = 0, end; (end = cmdline.find('\0', start)) != std::string::npos; start = end + 1) {
    argv.push_back(cmdline.substr(start, end - start));
  }
  // The first "--" is the one start_child() adds, so a later argument such as "--open" or another
  // "--" belongs to the launch. Without one the launch has no arguments.
  const auto dashes = std::find(argv.begin(), argv.end(), "--");
  Launch launch{{dashes == argv.end() ? argv.end() : dashes + 1, argv.end()},
                std::filesystem::current_path()};

  // Opened first, so a child that fails early still ends the parent's read.
  const char* report_path = std::getenv(child_report_env);
  // Opening a FIFO for writing waits until the parent opens it for reading. Without a report path
  // the descriptor is -1, and a child that becomes primary ends with 3.
  const int report = report_path ? ::open(report_path, O_WRONLY | O_CLOEXEC) : -1;
  try {
    auto instance = SingleInstance::acquire(app_id, dir, launch, [](Launch) {});
    if (instance.role() == SingleInstance::Role::secondary) return 0;
    if (report < 0) return 3;
    // The close that follows ends the parent's read, which goes on until end of file.
    [[maybe_unused]] auto written = ::write(report, "primary", 7);
    ::close(report);
    // Keeps `instance` alive, and with it the lock and the socket, until a signal ends the process
    // without running destructors.
    for (;;) ::pause();
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    return 4;
  }
}

class ChildLauncher : public ::testing::Environment {
 public:
  void SetUp() override {
    // Environments are set up before the first test, so a child leaves here with its role's code
    // and runs no test. _Exit also skips static destructors and exit handlers.
    if (const char* dir = std::getenv(child_dir_env)) std::_Exit(run_child(dir));
  }
};
// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// owns and deletes the object.
[[maybe_unused]] const auto* const child_launcher = ::testing::AddGlobalTestEnvironment(new ChildLauncher);

Process start_child(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir, const std::string& report = {}) {
  // The child is this same test binary. GoogleTest sets environments up only when some test is
  // selected, so the filter has to match one; that test is never reached.
  SpawnOptions options{.program = "/proc/self/exe",
                       .args = {"--gtest_filter=HandoverTest.RoundTripKeepsEveryByte"}};
  options.args.push_back("--");
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = {EnvChange::set(child_dir_env, dir.string())};
  if (!report.empty()) options.env.push_back(EnvChange::set(child_report_env, report));
  options.working_dir = working_dir;
  return Process::spawn(options);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstance acquire_primary() {
    // The callback keeps `this`, so the returned instance must end before the fixture does. A
    // local in the test body satisfies that.
    auto instance = SingleInstance::acquire(app_id, dir_, {{"first"}, "/"}, [this](Launch launch) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(launch));
    });
    EXPECT_EQ(instance.role(), SingleInstance::Role::primary);
    return instance;
  }

  // Returns a copy taken under the lock, so a test can compare it while the primary is still
  // listening.
  std::vector<Launch> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  TempDir temp_;
  // Declared after temp_ because it is built from it. The folder itself is not created here:
  // acquire() has to make it.
  std::filesystem::path dir_ = temp_ / "instance";
  std::mutex mutex_;
  std::vector<Launch> calls_;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandOverAndEnd) {
  auto primary = acquire_primary();
  EXPECT_EQ(std::filesystem::status(dir_).permissions(), std::filesystem::perms::owner_all);

  const std::vector<std::string> args = {"--open", "two words", "", "é\n"};
  EXPECT_EQ(start_child(dir_, args, temp_.path()).wait(), (ExitStatus{ExitStatus::Kind::exited, 0}));
  // Read right after the child has ended, with no waiting, so a launch must reach the primary's
  // callback before the secondary exits.
  EXPECT_EQ(calls(), (std::vector<Launch>{{args, temp_.path().string()}}));

  // The lock must also hold against a second acquire within the same process, not just against
  // other processes.
  auto in_process = SingleInstance::acquire(app_id, dir_, {{"again"}, "/srv"},
                                            [](Launch) { ADD_FAILURE() << "a secondary never listens"; });
  EXPECT_EQ(in_process.role(), SingleInstance::Role::secondary);
  EXPECT_EQ(start_child(dir_, {}, "/").wait(), (ExitStatus{ExitStatus::Kind::exited, 0}));
  EXPECT_EQ(calls(), (std::vector<Launch>{{args, temp_.path().string()}, {{"again"}, "/srv"}, {{}, "/"}}));
}

TEST_F(SingleInstanceTest, TheLockIsReleasedWithThePrimary) {
  { auto first = acquire_primary(); }
  // The block above has destroyed the first primary, which must take its socket with it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "games.vexo.launcher.sock"));
  auto second = acquire_primary();
  EXPECT_EQ(start_child(dir_, {"x"}, "/").wait().code, 0);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(SingleInstanceTest, FilesLeftByAKilledLauncherDoNotBlock) {
  const auto report = temp_ / "report";
  // The FIFO must exist before the child starts, as the child opens it without creating it.
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  auto crashed = start_child(dir_, {}, "/", report.string());
  // Returns once the child has become primary, so the kill below cannot come before the lock and
  // socket exist.
  ASSERT_EQ(fs::read_file(report), "primary");
  crashed.kill();
  ASSERT_EQ(crashed.wait().code, SIGKILL);
  ASSERT_TRUE(std::filesystem::is_socket(dir_ / "games.vexo.launcher.sock")) << "the killed launcher left it";
  ASSERT_TRUE(std::filesystem::exists(dir_ / "games.vexo.launcher.lock"));

  // Leftover files alone must not count as a running launcher, or this acquire would become a
  // secondary.
  auto primary = acquire_primary();
  EXPECT_EQ(start_child(dir_, {"after crash"}, "/").wait().code, 0);
  EXPECT_EQ(calls(), (std::vector<Launch>{{{"after crash"}, "/"}}));
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDroppedAndListeningGoesOn) {
  log::Capture capture;
  auto primary = acquire_primary();

  const auto path = (dir_ / "games.vexo.launcher.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte copies the closing NUL. The temporary folder's path must be short enough for
  // the name to fit in sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string garbage = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(client, garbage.data(), garbage.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(garbage.size()));
  char answer;
  // 0 means the primary closed the connection and -1 that it was reset; either will do, while 1
  // would be an answer.
  EXPECT_LE(::recv(client, &answer, 1, 0), 0) << "no acknowledgement for garbage";
  ::close(client);

  EXPECT_EQ(start_child(dir_, {"real"}, "/").wait().code, 0);
  EXPECT_EQ(calls(), (std::vector<Launch>{{{"real"}, "/"}}));
  const auto warnings = capture.find("could not take a later launch", "vexo_launcher_lib::shell");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("err"), "not a hand-over");
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsNotPrivate) {
  std::filesystem::create_directory(temp_ / "real");
  ::chmod((temp_ / "real").c_str(), 0700);
  std::filesystem::create_directory_symlink(temp_ / "real", temp_ / "link");
  // create_directory is subject to the umask, so the chmod that follows sets the exact mode.
  std::filesystem::create_directory(temp_ / "open");
  ::chmod((temp_ / "open").c_str(), 0777);
  // The link leads to a folder with mode 0700, so it is refused for being a link and not for its
  // target's mode.
  std::vector<std::filesystem::path> refused = {temp_ / "link", temp_ / "open"};
  // Giving a folder to another user needs root, so this case is left out in ordinary runs.
  if (::geteuid() == 0) {
    std::filesystem::create_directory(temp_ / "theirs");
    ::chmod((temp_ / "theirs").c_str(), 0700);
    ASSERT_EQ(::chown((temp_ / "theirs").c_str(), 65534, 65534), 0);
    refused.push_back(temp_ / "theirs");
  }
  for (const auto& dir : refused) {
    SCOPED_TRACE(dir.string());
    try {
      SingleInstance::acquire(app_id, dir, {}, [](Launch) {});
      ADD_FAILURE() << "acquired";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain().front(), "prepare " + dir.string());
    }
    // The refusal must come before anything is created in the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "games.vexo.launcher.lock"));
  }
}

TEST(SingleInstanceDirTest, RuntimeFolderElseTemp) {
  // The lookup is a function, so the real environment plays no part in the result.
  const auto folders = [](std::optional<std::string> runtime) {
    return KnownFolders([runtime](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_RUNTIME_DIR") return runtime;
      if (name == "TMPDIR") return "/scratch";
      return std::nullopt;
    });
  };
  EXPECT_EQ(SingleInstance::default_dir(app_id, folders("/run/user/1000")),
            "/run/user/1000/games.vexo.launcher");
  // The temporary folder is shared between users, so the name carries the user id there; the
  // runtime folder's does not.
  EXPECT_EQ(SingleInstance::default_dir(app_id, folders(std::nullopt)),
            "/scratch/games.vexo.launcher-" + std::to_string(::getuid()));
  // A relative runtime folder is treated like a missing one.
  EXPECT_EQ(SingleInstance::default_dir(app_id, folders("relative")),
            "/scratch/games.vexo.launcher-" + std::to_string(::getuid()));
}

}  // namespace
}  // namespace vexo::shell
