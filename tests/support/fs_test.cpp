/*
 * Runs the file helpers against real files, each test in a temporary folder of its own. A test
 * plants a state with put, symlinks or chmod, calls the helper, then looks at the outcome with
 * slurp, mode_of and names_in, which go to the standard library or the system so that the helpers
 * under test do not vouch for themselves. Failures are compared as whole texts through error_text.
 * The umask and the file size limit belong to the whole process, so the tests that change them put
 * them back and cannot share the process with tests on other threads.
 */
#include "support/fs.hpp"

#include "support/error.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vexo::fs {
namespace {

using testkit::TempDir;
namespace sfs = std::filesystem;

// Sets the umask for a scope, so that the modes a test expects do not hang on the shell it was
// started from. The umask cannot be read without being set, so the one call in the constructor
// both installs the new mask and yields the old one that the destructor restores.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// caller's next line can read it. An existing file is truncated and keeps its mode.
void put(const sfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string slurp(const sfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives "" just as an empty one does, so a test that expects ""
  // needs another check, such as a folder listing, to show that the file is there.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const sfs::path& path) {
  struct stat st {};
  // lstat looks at the name itself and does not follow a link, so a link left where a file should
  // be would show its own mode.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: a regular file's
  // 0100644 becomes 0644.
  return st.st_mode & 07777;
}

// The iterator leaves out "." and ".." and gives the names in no set order, so callers either
// expect a single name or loop over them.
std::vector<std::string> names_in(const sfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : sfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

using testkit::error_text;

TEST(WriteAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  // The mode checked below depends on the umask, so it is pinned: 022 takes write permission from
  // group and others.
  UmaskGuard umask(022);
  const auto target = dir / "config.json";

  write_atomic(target, "first");
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(mode_of(target), 0644);

  // 307,200 bytes, enough to show up content that was cut short. The empty write after it checks
  // the other end: none of the old bytes may remain.
  const std::string big(300 * 1024, 'x');
  write_atomic(target, big);
  EXPECT_EQ(slurp(target), big);
  write_atomic(target, "");
  EXPECT_EQ(slurp(target), "");
  // Three writes have gone by, and a temporary file left by any of them would be a second name
  // here.
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("config.json"));
}

TEST(WriteAtomic, ReplacesALinkWithoutWritingThroughIt) {
  TempDir dir;
  const auto victim = dir / "victim";
  const auto target = dir / "launcher.json";
  put(victim, "keep me");
  sfs::create_symlink(victim, target);

  // Opening the link for writing would have put the bytes in victim. Replacing the name instead
  // leaves victim alone and turns target into a regular file.
  write_private_file(target, "{}");
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_FALSE(sfs::is_symlink(target));
  EXPECT_EQ(slurp(target), "{}");
}

TEST(WriteAtomic, PrivateFileIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 nothing is taken off the mode asked for, so 0600 has to come from the call
  // itself, and the 0640 below has to arrive unchanged.
  UmaskGuard umask(0);
  write_private_file(dir / "refresh-token.token", "tok");
  EXPECT_EQ(mode_of(dir / "refresh-token.token"), 0600);
  write_atomic(dir / "other", "x", 0640);
  EXPECT_EQ(mode_of(dir / "other"), 0640);
}

TEST(WriteAtomic, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  UmaskGuard umask(022);
  // None of these equals the 0644 that a new file gets under this umask, so a match can only come
  // from the file that was replaced.
  for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
    const auto target = dir / "file";
    put(target, "old");
    // chmod is not subject to the umask, unlike the mode given at creation, so the old file has
    // exactly this mode.
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    write_atomic(target, "new");
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    sfs::remove(target);
  }
  // A new file, and one that replaces a link, get the given mode less the umask.
  write_atomic(dir / "new", "x");
  EXPECT_EQ(mode_of(dir / "new"), 0644);
  put(dir / "victim", "v");
  ASSERT_EQ(::chmod((dir / "victim").c_str(), 0700), 0);
  sfs::create_symlink(dir / "victim", dir / "link");
  write_atomic(dir / "link", "x", 0664);
  // 0664 less 022 is 0644. The 0700 of the link's target must not be carried over, since the
  // target is not the file being replaced.
  EXPECT_EQ(mode_of(dir / "link"), 0644);
  EXPECT_EQ(mode_of(dir / "victim"), 0700);
  // A private file stays private even over a file that others could read.
  put(dir / "token", "old");
  ASSERT_EQ(::chmod((dir / "token").c_str(), 0644), 0);
  write_private_file(dir / "token", "tok");
  EXPECT_EQ(mode_of(dir / "token"), 0600);
}

// Runs f with the process's file size limit at `limit` bytes, so that writes past it fail with EFBIG even
// for root (a read-only folder would not stop root).
template <typename F>
void with_file_size_limit(rlim_t limit, F&& f) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lowered = old;
  // Only the soft limit is lowered. Raising it again up to the untouched hard limit needs no
  // privilege, so the restore works for an ordinary user too.
  lowered.rlim_cur = limit;
  // A write past the limit raises SIGXFSZ, which by default ends the process; ignored, it leaves
  // the write to fail with EFBIG. It has to be ignored before the lower limit takes hold.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  // f has to return normally for the two restoring lines to run, so a caller catches the error it
  // expects inside f.
  f();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
}

TEST(WriteAtomic, FailedWriteKeepsTheOldFileWhole) {
  TempDir dir;
  const auto target = dir / "installed.json";
  const std::string old_bytes = "old contents that must survive";
  put(target, old_bytes);

  std::string text;
  // With 4096 bytes against a limit of 16 the write can get part of the way before it fails. The
  // text is checked only once the limit is back, so that a failure report going to a file is not
  // stopped by it as well.
  with_file_size_limit(16, [&] { text = error_text([&] { write_atomic(target, std::string(4096, 'n')); }); });
  EXPECT_EQ(text, "File too large");
  EXPECT_EQ(slurp(target), old_bytes);
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("installed.json"));
}

TEST(WriteAtomic, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const auto target = dir / "busy";
  // A plain file cannot be renamed over a folder (EISDIR), so the replacement fails however well
  // the content was written, and the listing below shows whether the temporary file was cleaned
  // up.
  sfs::create_directory(target);
  put(target / "inside", "x");

  EXPECT_EQ(error_text([&] { write_atomic(target, "new"); }), "Is a directory");
  EXPECT_TRUE(sfs::is_directory(target));
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("busy"));
}

TEST(WriteAtomic, ErrorIsTheSystemReason) {
  TempDir dir;
  // The parent folder is missing, and that is reported rather than made good. The text is compared
  // whole, so a path or a prefix added to it would fail here.
  EXPECT_EQ(error_text([&] { write_atomic(dir / "missing" / "f", "x"); }), "No such file or directory");
}

// PendingReplace takes a folder's descriptor and a bare name instead of a path. O_DIRECTORY makes
// the open fail on anything but a folder.
UniqueFd open_folder(const sfs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)); }

// The new content waits beside the file, whole, until it is put in place; one that is dropped
// instead leaves the old file and nothing else.
TEST(PendingReplace, OldFileStandsUntilPutInPlaceAndADroppedOneLeavesNothing) {
  TempDir dir;
  const auto target = dir / "journal";
  put(target, "old");
  {
    PendingReplace pending(open_folder(dir.path()), "journal", "new");
    EXPECT_EQ(slurp(target), "old");
    const auto names = names_in(dir.path());
    // The temporary file's name is not known here, so it is found by elimination: of exactly two
    // names one is the target, and the other must already hold the whole new content.
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
      if (name == "journal") continue;
      EXPECT_EQ(slurp(dir / name), "new");
    }
    pending.put_in_place();
    EXPECT_EQ(slurp(target), "new");
    EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("journal"));
    // The temporary file is used up by the first call, so a second one has nothing to rename and
    // must say so.
    EXPECT_THROW(pending.put_in_place(), Error);
  }
  // The destructor has run by now; after a successful put_in_place it must leave the new file
  // alone.
  EXPECT_EQ(slurp(target), "new");

  { PendingReplace dropped(open_folder(dir.path()), "journal", "newer"); }
  EXPECT_EQ(slurp(target), "new");
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("journal"));
}

TEST(PendingReplace, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  sfs::create_directory(dir / "busy");
  put(dir / "busy" / "inside", "x");
  PendingReplace pending(open_folder(dir.path()), "busy", "new");
  EXPECT_EQ(error_text([&] { pending.put_in_place(); }), "Is a directory");
  EXPECT_TRUE(sfs::is_directory(dir / "busy"));
  // pending is still alive here, so the temporary file must have been removed by the failed
  // put_in_place itself and not by the destructor.
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("busy"));
}

// A folder syncs; what cannot be synced at all (EINVAL, as a pipe answers) is passed over; any other
// failure is the system's reason.
TEST(SyncFolder, SyncsPassesOverWhatCannotSyncAndReportsTheRest) {
  TempDir dir;
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_NO_THROW(sync_folder(folder));
  ::close(folder);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_NO_THROW(sync_folder(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);

  // folder is only a number by now. open and pipe hand out the lowest free descriptor, so one end
  // of the pipe will have taken that number again; with both ends closed too, it is unused and the
  // sync fails with EBADF.
  EXPECT_EQ(error_text([&] { sync_folder(folder); }), "Bad file descriptor");
}

TEST(EnsurePrivateDir, CreatesOwnerOnlyFolderWithParents) {
  TempDir dir;
  // With a umask of 0 a folder made without an explicit mode would come out as 0777, so 0700 shows
  // that the helper sets it.
  UmaskGuard umask(0);
  const auto folder = dir / "a" / "b" / "secrets";
  ensure_private_dir(folder);
  EXPECT_TRUE(sfs::is_directory(folder));
  EXPECT_EQ(mode_of(folder), 0700);
  // The folder exists now; the second call must accept it rather than fail because it is there.
  ensure_private_dir(folder);
  EXPECT_EQ(mode_of(folder), 0700);
}

TEST(EnsurePrivateDir, TightensAFolderOthersCanOnlyRead) {
  TempDir dir;
  const auto folder = dir / "vexo-launcher";
  sfs::create_directory(folder);
  // 0755 lets others read but not write, so the folder is narrowed to 0700 and kept, unlike the
  // 0777 and 0770 ones of the next test, which are refused.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ensure_private_dir(folder);
  EXPECT_EQ(mode_of(folder), 0700);
}

TEST(EnsurePrivateDir, RefusesWhatIsNotTheUsersOwnFolder) {
  TempDir dir;
  const auto real = dir / "real";
  sfs::create_directory(real);
  // By itself this folder would be accepted, so the refusal of "link" can only be due to the link.
  ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
  sfs::create_directory_symlink(real, dir / "link");
  put(dir / "file", "x");
  sfs::create_directory(dir / "shared");
  // create_directory's mode is cut by the umask (0777 becomes 0755 under 022), so write permission
  // for others has to be set with chmod.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
  sfs::create_directory(dir / "group");
  ASSERT_EQ(::chmod((dir / "group").c_str(), 0770), 0);

  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"link", "is a symbolic link"},
      {"file", "is not a folder"},
      {"shared", "is writable by other users (mode 0777)"},
      {"group", "is writable by other users (mode 0770)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { ensure_private_dir(dir / c.name); }), c.error) << c.name;
  }
  EXPECT_EQ(mode_of(dir / "shared"), 0777) << "a refused folder is left alone";
}

TEST(EnsurePrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempDir dir;
  const auto folder = dir / "vexo-launcher";
  sfs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // The mode is already 0700, so the owner is all that is left to object to. Root could use the
  // folder regardless, so the refusal has to come from comparing owners and not from a failed
  // system call.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(error_text([&] { ensure_private_dir(folder); }), "is owned by another user (uid 65534)");
}

TEST(ReadFile, ReadsWholeFilesAndReportsMissingOnes) {
  TempDir dir;
  // 204,807 bytes: no multiple of a power-of-two buffer, so a reader that works in chunks ends on
  // a short one.
  const std::string big(200 * 1024 + 7, 'r');
  put(dir / "big", big);
  EXPECT_EQ(read_file(dir / "big"), big);
  EXPECT_EQ(read_file_if_exists(dir / "big"), big);

  EXPECT_EQ(read_file_if_exists(dir / "none"), std::nullopt);
  EXPECT_EQ(error_text([&] { read_file(dir / "none"); }), "No such file or directory");
  // Absence becomes nullopt, but a path that is there and cannot be read is still an error. Linux
  // lets a folder be opened for reading; it is the read that fails with EISDIR.
  EXPECT_EQ(error_text([&] { read_file_if_exists(dir.path()); }), "Is a directory");
}

TEST(ReadFile, RefusesLinksOnlyWhenAsked) {
  TempDir dir;
  put(dir / "target", "data");
  sfs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(read_file(dir / "link"), "data");
  EXPECT_EQ(error_text([&] { read_file(dir / "link", Links::Refuse); }), "is a symbolic link");
  EXPECT_EQ(error_text([&] { read_file_if_exists(dir / "link", Links::Refuse); }), "is a symbolic link");
  EXPECT_EQ(error_text([&] { read_file_limited(dir / "link", 100, Links::Refuse); }), "is a symbolic link");
}

TEST(ReadFile, LimitedReadStopsPastTheLimit) {
  TempDir dir;
  put(dir / "ten", "0123456789");
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. A limit of 0 lets only an empty
  // file through and does not mean "no limit".
  EXPECT_EQ(read_file_limited(dir / "ten", 10), "0123456789");
  EXPECT_EQ(error_text([&] { read_file_limited(dir / "ten", 9); }), "is larger than 9 bytes");
  EXPECT_EQ(error_text([&] { read_file_limited(dir / "ten", 0); }), "is larger than 0 bytes");
  put(dir / "empty", "");
  EXPECT_EQ(read_file_limited(dir / "empty", 0), "");
}

// The room set aside follows the limit, not the file's size: a huge sparse file costs nothing.
TEST(ReadFile, LimitedReadOfAHugeFileSetsAsideOnlyTheLimit) {
  TempDir dir;
  const auto huge = dir / "huge";
  put(huge, "");
  // 2 TiB of length without content: resize_file extends the file with a hole. A reader that
  // reserved memory by the file's size would ask for all of it.
  sfs::resize_file(huge, std::uintmax_t{2} << 40);
  for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
    EXPECT_EQ(error_text([&] { read_file_limited(huge, max); }),
              "is larger than " + std::to_string(max) + " bytes");
  }
}

// A FIFO would hold the open up until someone writes to it, and a device has no end: every read of a
// file from outside takes regular files only, and says so at once.
TEST(ReadFile, EveryReadRefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  put(dir / "ten", "0123456789");
  // The functions return different types, so each is wrapped to take a path and return nothing;
  // the wrapper of open_regular_file also closes the descriptor it gets.
  const std::vector<std::pair<std::string, std::function<void(const sfs::path&)>>> reads = {
      {"read_file_limited", [](const sfs::path& p) { read_file_limited(p, 100); }},
      {"read_file_if_exists with a limit", [](const sfs::path& p) { read_file_if_exists(p, 100); }},
      {"open_regular_file", [](const sfs::path& p) { ::close(open_regular_file(p)); }},
  };
  for (testkit::Planted planted : testkit::every_planted) {
    const auto path = dir / "planted";
    testkit::plant(path, planted);
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name + " of " + testkit::name_of(planted));
      EXPECT_EQ(testkit::within_a_second(path, [&] { return error_text([&] { read(path); }); }),
                "is not a regular file");
    }
  }
  EXPECT_EQ(read_file_if_exists(dir / "ten", 10), "0123456789");
  EXPECT_EQ(read_file_if_exists(dir / "none", 10), std::nullopt);
  EXPECT_EQ(error_text([&] { read_file_if_exists(dir / "ten", 9); }), "is larger than 9 bytes");
  const int fd = open_regular_file(dir / "ten");
  char first = 0;
  // The descriptor must stand at the start of the file, so whatever open_regular_file checks may
  // not use up a byte.
  EXPECT_EQ(::read(fd, &first, 1), 1);
  EXPECT_EQ(first, '0');
  ::close(fd);
}

TEST(RemoveFile, RemovesOnceAndNeverALinksTarget) {
  TempDir dir;
  put(dir / "target", "data");
  sfs::create_symlink(dir / "target", dir / "link");
  // The result tells whether there was something to remove. The link goes first, while its target
  // exists, so a removal that followed the link would show in the check of the target's content
  // below.
  EXPECT_TRUE(remove_file_if_exists(dir / "link"));
  EXPECT_FALSE(remove_file_if_exists(dir / "link"));
  EXPECT_EQ(slurp(dir / "target"), "data");
  EXPECT_TRUE(remove_file_if_exists(dir / "target"));
  EXPECT_FALSE(sfs::exists(dir / "target"));
}

}  // namespace
}  // namespace vexo::fs
