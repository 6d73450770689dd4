#include "content/staging_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::content {
namespace {

template <typename F>
std::vector<std::string> failure_of(F&& f) {
  return testkit::error_of(std::forward<F>(f)).chain();
}

std::string contents(const std::filesystem::path& path) { return fs::read_file(path); }

TEST(StagingFile, KeepsWhatAnEarlierRunWroteAndWritesInPlace) {
  testkit::TempDir dir;
  const auto path = dir / "staging";
  {
    StagingFile file = StagingFile::open(path);
    file.resize(8);
    write_at(file.fd(), 2, "ab");
    file.sync();
  }
  EXPECT_EQ(contents(path), std::string("\0\0ab\0\0\0\0", 8));

  // Opening again never truncates: the chunks already written stay where they are.
  StagingFile file = StagingFile::open(path);
  EXPECT_EQ(contents(path), std::string("\0\0ab\0\0\0\0", 8));
  write_at(file.fd(), 6, "yz");
  file.resize(10);
  file.sync();
  EXPECT_EQ(contents(path), std::string("\0\0ab\0\0yz\0\0", 10));
  file.resize(3);
  EXPECT_EQ(contents(path), std::string("\0\0a", 3));
  // A write past the end extends the file.
  write_at(file.fd(), 5, "!");
  EXPECT_EQ(contents(path), std::string("\0\0a\0\0!", 6));
}

std::uint64_t allocated(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

TEST(StagingFile, SizingReservesTheDiskSpaceOrFailsAtOnce) {
  testkit::TempDir dir;
  const auto path = dir / "staging";
  StagingFile file = StagingFile::open(path);
  write_at(file.fd(), 0, "kept");
  constexpr std::uint64_t size = std::uint64_t{3} << 20;
  file.resize(size);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(contents(path).substr(0, 6), std::string("kept\0\0", 6));

  // More than the disk has free: refused at once, before the length or any block changes, rather
  // than failing a write in the middle of the download.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  const std::uint64_t beyond =
      static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize + (std::uint64_t{1} << 30);
  const std::uint64_t before = allocated(path);
  EXPECT_EQ(failure_of([&] { file.resize(beyond); }), std::vector<std::string>{"No space left on device"});
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(allocated(path), before);

  if (::fallocate(file.fd(), 0, 0, 1) != 0 && errno == EOPNOTSUPP) {
    GTEST_SKIP() << "this file system cannot reserve space";
  }
  EXPECT_GE(allocated(path), size) << "every byte has its room on the disk";
}

TEST(StagingFile, FailuresCarryTheSystemsReasonAlone) {
  testkit::TempDir dir;
  EXPECT_EQ(failure_of([&] { StagingFile::open(dir / "missing/staging"); }),
            std::vector<std::string>{"No such file or directory"});

  StagingFile file = StagingFile::open(dir / "staging");
  constexpr auto too_far = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1;
  EXPECT_EQ(failure_of([&] { file.resize(too_far); }), std::vector<std::string>{"File too large"});
  EXPECT_EQ(failure_of([&] { write_at(file.fd(), too_far - 1, "ab"); }),
            std::vector<std::string>{"File too large"});
  EXPECT_EQ(contents(dir / "staging"), "");

  // Flushing a pipe to the disk is not possible: the system's refusal comes through.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd write_end(ends[1]);
  StagingFile pipe{UniqueFd(ends[0])};
  EXPECT_EQ(failure_of([&] { pipe.sync(); }), std::vector<std::string>{"Invalid argument"});
}

}  // namespace
}  // namespace vexo::content
