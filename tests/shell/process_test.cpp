/*
 * Starts real child processes and checks what they received, how they ended and what the caller is
 * told. Most tests run a small /bin/sh script that writes what it sees into a temporary folder,
 * wait for it and then read that file. The kill tests poll the child's pidfd to know when it has
 * ended without collecting its status. The last tests cover starts that must fail, where
 * Process::spawn() throws an Error whose whole text is compared.
 */
#include "shell/process.hpp"

#include <fcntl.h>
#include <poll.h>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

using fs::read_file;
using test_support::ScopedEnv;
using testkit::TempDir;

// Runs a /bin/sh script in the child; the script's own "$1" is `out`.
SpawnOptions script(const std::string& body, const std::filesystem::path& out = "/dev/null") {
  // After -c and the body, sh takes the next argument as $0, so the literal "sh" fills that place
  // and makes `out` the script's $1.
  return SpawnOptions{.program = "/bin/sh", .args = {"-c", body, "sh", out.string()}};
}

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    std::string body;
    ExitStatus expected;
    std::string text;
  };
  // The code field has two meanings: the exit code for an exited child and the signal number for a
  // signalled one, such as 15 for SIGTERM.
  const std::vector<Case> cases = {
      {"exit 0", {ExitStatus::Kind::exited, 0}, "exit status: 0"},
      {"exit 3", {ExitStatus::Kind::exited, 3}, "exit status: 3"},
      {"exit 255", {ExitStatus::Kind::exited, 255}, "exit status: 255"},
      {"kill -TERM $$", {ExitStatus::Kind::signalled, SIGTERM}, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto process = Process::spawn(script(c.body));
    EXPECT_GT(process.pid(), 0);
    const ExitStatus status = process.wait();
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(status.text(), c.text);
    EXPECT_EQ(status.success(), c.expected.code == 0 && c.expected.kind == ExitStatus::Kind::exited);
    EXPECT_EQ(process.wait(), c.expected) << "a second wait repeats the status";
  }
}

TEST(ProcessTest, ChildSeesEnvironmentChangesAndWorkingFolder) {
  TempDir dir;
  // These three are set in the test process first, so the child would inherit them as they stand
  // if options.env were ignored.
  ScopedEnv session("VEXO_SESSION_URL", "http://127.0.0.1:1/session");
  ScopedEnv kept("VEXO_TEST_KEPT", "kept value");
  ScopedEnv replaced("VEXO_TEST_REPLACED", "old");

  // env creates the file and pwd appends to it, so the working folder is its last line, which the
  // EndsWith check below relies on.
  auto options = script("env > \"$1\"; pwd >> \"$1\"", dir / "out");
  options.env = {EnvChange::unset("VEXO_SESSION_URL"), EnvChange::set("VEXO_TEST_REPLACED", "new"),
                 EnvChange::set("VEXO_TEST_ADDED", "a b=c")};
  options.working_dir = dir.path();
  ASSERT_TRUE(Process::spawn(options).wait().success());

  const std::string out = read_file(dir / "out");
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("VEXO_SESSION_URL")));
  // The newlines on both sides make the match cover a whole line, so neither a longer name nor a
  // longer value can pass.
  EXPECT_THAT(out, ::testing::HasSubstr("\nVEXO_TEST_KEPT=kept value\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\nVEXO_TEST_REPLACED=new\n"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("VEXO_TEST_REPLACED=old")));
  // The value holds a space and a second equals sign; only the first one separates name from
  // value.
  EXPECT_THAT(out, ::testing::HasSubstr("\nVEXO_TEST_ADDED=a b=c\n"));
  EXPECT_THAT(out, ::testing::EndsWith("\n" + dir.path().string() + "\n"));
}

TEST(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
  TempDir dir;
  const std::vector<std::string> args = {"", "two words", "$(touch pwned)", "'\"`;|&*", "--", "é\n"};
  // Each argument must reach the child as one argv entry; the script writes each NUL-terminated.
  auto options = script("shift; printf '%s\\0' \"$@\" > out");
  // script() has already put /dev/null in as $1. The script's shift drops it, so "$@" is exactly
  // the arguments appended here.
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.working_dir = dir.path();
  ASSERT_TRUE(Process::spawn(options).wait().success());

  std::string expected;
  for (const auto& arg : args) expected += arg + '\0';
  // An empty argument shows up as a lone NUL, so a dropped one would change the bytes.
  EXPECT_EQ(read_file(dir / "out"), expected);
  // The working folder is dir, so an expanded $(touch pwned) would have left its file here.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessTest, LauncherDescriptorsAreClosedInTheChild) {
  TempDir dir;
  // Opened the way careless code would: inheritable.
  const int inheritable = ::open((dir / "marker").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(inheritable, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  // ls lists the descriptors of the child itself, with the file or pipe that each points to.
  ASSERT_TRUE(Process::spawn(script("ls -l /proc/self/fd > \"$1\"", dir / "listing")).wait().success());
  const std::string listing = read_file(dir / "listing");
  // This also shows that the listing names open files, without which the absence checks below
  // would prove nothing.
  EXPECT_THAT(listing, ::testing::HasSubstr((dir / "listing").string())) << "standard output is inherited";
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("marker")));
  // The link reads like "pipe:[inode]" and is the same for both ends, so one name covers both
  // descriptors.
  const auto pipe_name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(pipe_fds[0]));
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr(pipe_name.string())));
  ::close(inheritable);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(ProcessTest, KillStopsARunningChildThroughItsPidfd) {
  // The bare name "sleep" needs search_path to be found through PATH.
  auto process = Process::spawn({.program = "sleep", .args = {"1000"}, .search_path = true});
  pollfd ready{.fd = process.pidfd(), .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the pidfd is not readable while the child runs";
  EXPECT_EQ(process.try_wait(), std::nullopt);

  EXPECT_TRUE(process.kill());
  // A pidfd becomes readable when its process ends, so after this endless poll try_wait() must
  // have a status at once.
  ASSERT_EQ(::poll(&ready, 1, -1), 1);
  EXPECT_EQ(process.try_wait(), (ExitStatus{ExitStatus::Kind::signalled, SIGKILL}));
  EXPECT_EQ(process.wait(), (ExitStatus{ExitStatus::Kind::signalled, SIGKILL}));
  EXPECT_FALSE(process.kill()) << "an ended child is never signalled again";
}

TEST(ProcessTest, KillOfAChildThatEndedIsNotAnError) {
  auto process = Process::spawn(script("exit 7"));
  pollfd ready{.fd = process.pidfd(), .events = POLLIN, .revents = 0};
  // Polling waits for the end but does not collect the status, so the child is still a zombie when
  // kill() is called.
  ASSERT_EQ(::poll(&ready, 1, -1), 1);
  process.kill();  // a zombie may still accept it; either way it must not throw
  // A signal sent to a zombie does not change its status: the exit code stays 7.
  EXPECT_EQ(process.wait(), (ExitStatus{ExitStatus::Kind::exited, 7}));
  EXPECT_FALSE(process.kill());
}

TEST(ProcessTest, RefusesNulBytesBeforeStarting) {
  TempDir dir;
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    std::string what;
    SpawnOptions options;
    std::string text;
  };
  // Fills in a default program and puts the path of "started" last among the arguments, so a touch
  // that did run with them would leave that file behind.
  const auto touch = [&](SpawnOptions options) {
    options.program = options.program.empty() ? "/usr/bin/touch" : options.program;
    options.args.push_back((dir / "started").string());
    return options;
  };
  const std::vector<Case> cases = {
      {"argument", touch({.args = {"x", nul}}), "start /usr/bin/touch: an argument holds a NUL byte"},
      {"program", touch({.program = "/usr/bin/touch" + nul}), "the program path holds a NUL byte"},
      {"env name", touch({.env = {EnvChange::set(nul, "1")}}),
       "start /usr/bin/touch: an environment variable name holds a NUL byte"},
      {"env value", touch({.env = {EnvChange::set("X", nul)}}),
       "start /usr/bin/touch: the value of environment variable X holds a NUL byte"},
      {"env name with =", touch({.env = {EnvChange::set("A=B", "1")}}),
       "start /usr/bin/touch: \"A=B\" is not an environment variable name"},
      {"working folder", touch({.working_dir = dir.path().string() + nul}),
       "start /usr/bin/touch: the working folder holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Process::spawn(c.options);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  // One check after all the cases is enough, because they share the same marker file.
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(ProcessTest, StartFailuresNameTheProgramAndTheSystemError) {
  TempDir dir;
  struct Case {
    SpawnOptions options;
    std::string text;
  };
  // A missing working folder gives the same system error as a missing program, and the text still
  // names the program. A folder given as the program exists but cannot be executed, hence
  // "Permission denied".
  const std::vector<Case> cases = {
      {{.program = dir / "missing"}, "start " + (dir / "missing").string() + ": No such file or directory"},
      {{.program = "vexo-no-such-program", .search_path = true},
       "start vexo-no-such-program: No such file or directory"},
      {{.program = "/bin/true", .working_dir = dir / "gone"}, "start /bin/true: No such file or directory"},
      {{.program = dir.path()}, "start " + dir.path().string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Process::spawn(c.options);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

}  // namespace
}  // namespace vexo::shell
