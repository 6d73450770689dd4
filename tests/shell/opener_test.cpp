/*
 * Tests which texts count as web addresses and how addresses and folders are passed to xdg-open. A
 * shell script placed first on PATH takes the opener's role and reports its arguments through a
 * FIFO, which the test reads after each call. The two sides meet at the FIFO, so every open must
 * be followed by one next_call.
 */
#include "shell/opener.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

using test_support::ScopedEnv;
using testkit::TempDir;

TEST(OpenerTest, HttpUrlTestComparesBytes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://vexo.games/sign-in?code=1", true},
      {"http://localhost:8080/x", true},
      {"https://", true},
      {"http://", true},
      {"https:/", false},
      {"http:", false},
      {"HTTPS://vexo.games", false},
      {"Http://vexo.games", false},
      {" https://vexo.games", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_http_url(text), expected) << text;
}

// A stand-in opener on PATH that reports what it was given through a FIFO: the argument
// count, each argument NUL-terminated, and where its standard input and output point.
class OpenerCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "bin");
    ASSERT_EQ(::mkfifo((dir_ / "calls").c_str(), 0600), 0);
    // Opening the FIFO for writing blocks until the test reads it. Inside $(...), $$ is still the
    // script's own process id, so readlink shows the script's descriptors and not the pipe of the
    // substitution. Mode 0755 makes the script executable, as a PATH lookup needs.
    fs::write_atomic(dir_ / "bin/xdg-open",
                     "#!/bin/sh\n"
                     "exec 3>'" +
                         (dir_ / "calls").string() +
                         "'\n"
                         "printf '%s\\0' \"$#\" \"$@\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink "
                         "/proc/$$/fd/1)\" >&3\n",
                     0755);
  }

  // Blocks until the stand-in has written its report and closed the FIFO.
  std::vector<std::string> next_call() {
    const std::string bytes = fs::read_file(dir_ / "calls");
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each field ends in a NUL, so an empty argument still yields an empty field, and bytes after
    // the last NUL are ignored.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(bytes.substr(start, end - start));
    }
    return fields;
  }

  TempDir dir_;
  // Declared after dir_ because its initialiser uses that member. The system folders stay on PATH
  // for the script's readlink.
  ScopedEnv path_{"PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str()};
};

TEST_F(OpenerCalls, UrlIsHandedOverUnchangedAsOneArgument) {
  for (const std::string url :
       {"https://vexo.games/a b?x=$(touch pwned)&y=`id`;'\"|*", "http://", "-v --help"}) {
    SCOPED_TRACE(url);
    // Has to return while the script is still waiting on the FIFO; waiting for it to exit would
    // hang, since the reader comes next.
    open_url(url);
    // The leading "1" is the argument count, which shows that "-v --help" was not split at the
    // space.
    EXPECT_EQ(next_call(), (std::vector<std::string>{"1", url, "/dev/null", "/dev/null"}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(OpenerCalls, FolderIsHandedOverAsAnAbsolutePath) {
  std::filesystem::create_directory(dir_ / "My Games");
  open_folder(dir_ / "My Games");
  EXPECT_EQ(next_call(),
            (std::vector<std::string>{"1", (dir_ / "My Games").string(), "/dev/null", "/dev/null"}));

  // A relative name that looks like an option becomes an absolute path, so it starts with a slash
  // and cannot be read as a flag.
  open_folder("--manual");
  EXPECT_EQ(next_call(),
            (std::vector<std::string>{"1", (std::filesystem::current_path() / "--manual").string(),
                                      "/dev/null", "/dev/null"}));
}

TEST(OpenerTest, MissingOpenerIsReported) {
  TempDir empty;
  // PATH holds one empty folder, so the lookup finds no xdg-open and the failure must reach the
  // caller as an Error.
  ScopedEnv path("PATH", empty.path().c_str());
  try {
    open_url("https://vexo.games");
    ADD_FAILURE() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "start xdg-open: No such file or directory");
  }
}

}  // namespace
}  // namespace vexo::shell
