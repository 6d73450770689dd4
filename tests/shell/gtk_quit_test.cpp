// The windowed launcher ended by a signal, as a desktop session ends it at logout. Run by ctest through
// with_xvfb.sh; on its own it skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/process.hpp"
#include "tests/support/launcher_client.hpp"

namespace vexo::shell {
namespace {

// The processes whose parent is `parent` (the window's web processes).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// A process that has ended but waits for its new parent to reap it counts as gone.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

TEST(GtkQuitTest, SigtermEndsTheWindowedLauncherWithZeroAndTakesTheLockfileAndItsHelpers) {
  const char* display = std::getenv("VEXO_TEST_DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display: ctest runs this through tests/shell/with_xvfb.sh";
  testkit::LauncherHome home;
  SpawnOptions options;
  options.program = VEXO_LAUNCHER_EXE;
  options.env = home.environment();
  options.env.push_back(EnvChange::set("DISPLAY", display));
  options.env.push_back(EnvChange::set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"));
  options.env.push_back(EnvChange::set("LIBGL_ALWAYS_SOFTWARE", "1"));
  options.env.push_back(EnvChange::set("NO_AT_BRIDGE", "1"));
  options.working_dir = home.root();
  options.quiet = true;
  auto launcher = Process::spawn(options);

  const auto lockfile = home.temp() / "vexo-launcher/launcher.json";
  testkit::wait_until([&] { return std::filesystem::exists(lockfile) || launcher.try_wait().has_value(); });
  ASSERT_FALSE(launcher.try_wait().has_value()) << "the launcher ended before it wrote its lockfile";
  // The page's web process is up once the window shows it.
  testkit::wait_until([&] { return !children_of(launcher.pid()).empty(); });
  const auto helpers = children_of(launcher.pid());

  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait().text(), "exit status: 0");
  EXPECT_FALSE(std::filesystem::exists(lockfile));
  for (pid_t helper : helpers) {
    testkit::wait_until([&] { return !alive(helper); });
  }
}

}  // namespace
}  // namespace vexo::shell
