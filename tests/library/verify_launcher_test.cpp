// Verify and repair through the real launcher over its headless bridge: what a verify reports, what
// it leaves on disk, and what the repair after it fetches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "content/chunk.hpp"
#include "support/fs.hpp"
#include "tests/library/launcher_install_rig.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::Launcher;
using testkit::put_file;
using testkit::read_tree;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct VerifyThroughTheLauncher : testkit::LauncherInstall {
  VerifyThroughTheLauncher() {
    // In manifest order: bin/start, data/empty.cfg, data/levels.txt, game.bin.
    put_file(source / "game.bin", testkit::noise(200 * 1024 + 5, 1));
    put_file(source / "data/levels.txt", testkit::prose(150 * 1024, 2));
    put_file(source / "data/empty.cfg", "");
    put_file(source / "bin/start", testkit::noise(9000, 3), true);
    release = publish(source);
  }

  // A launcher with the release installed.
  Launcher installed() {
    auto launcher = start_settled();
    install(launcher);
    EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
    return launcher;
  }

  std::vector<std::string> chunks_of(const std::string& path) const {
    std::set<std::string> out;
    for (const auto& file : release.manifest.files)
      if (file.path == path)
        for (const auto& chunk : file.chunks) out.insert(content::chunk_path(chunk));
    return {out.begin(), out.end()};
  }
  std::vector<std::string> sorted_chunk_requests() const {
    auto asked = chunk_requests();
    std::sort(asked.begin(), asked.end());
    return asked;
  }
  stdfs::path record() const { return games / "t1/.vexo/installed.json"; }

  stdfs::path source = sources / "v1";
  testkit::PackedRelease release;
};

std::vector<nlohmann::json> progress_of(const std::vector<nlohmann::json>& events) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events)
    if (e["event"] == "progress") out.push_back(e["payload"]);
  return out;
}

TEST_F(VerifyThroughTheLauncher, AnIntactInstallIsCheckedAndRefreshed) {
  auto launcher = installed();
  service.clear_requests();

  auto reply = launcher.call("verify_title", {{"id", "t1"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  auto events = events_until(launcher, "ready");

  auto progress = progress_of(events);
  ASSERT_FALSE(progress.empty());
  std::uint64_t total = 0;
  for (const auto& file : release.manifest.files) total += file.size;
  EXPECT_EQ(progress.front(), (nlohmann::json{{"title", "t1"},
                                              {"phase", "verifying"},
                                              {"done_bytes", 0},
                                              {"total_bytes", total},
                                              {"files_done", 0},
                                              {"files_total", 4},
                                              {"current", ""},
                                              {"bytes_per_second", 0},
                                              {"reused_bytes", 0}}));
  for (const auto& p : progress) {
    EXPECT_EQ(p["phase"], "verifying");
    EXPECT_LT(p["files_done"].get<int>(), 4);
    EXPECT_LE(p["done_bytes"].get<std::uint64_t>(), total);
    EXPECT_EQ(p["reused_bytes"], 0);
  }
  EXPECT_EQ(events.back()["event"], "library");
  EXPECT_EQ(events.back()["payload"][0]["installed_version"], "1.0.0");
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
  EXPECT_TRUE(stdfs::exists(record()));
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_EQ(launcher.out().find("verify found files that do not match"), std::string::npos);
}

TEST_F(VerifyThroughTheLauncher, DamagedFilesAreDeletedAndOnlyTheirChunksFetchedAgain) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(const stdfs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"a missing file", "data/levels.txt", [](const stdfs::path& p) { stdfs::remove(p); }},
      {"a changed byte", "game.bin",
       [](const stdfs::path& p) {
         auto bytes = fs::read_file(p);
         bytes[100 * 1024] ^= 0x20;
         put_file(p, bytes);
       }},
      {"a wrong size", "bin/start", [](const stdfs::path& p) { put_file(p, fs::read_file(p) + "x", true); }},
  };
  auto launcher = installed();
  std::size_t repairs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(games / "t1" / c.path);
    // The repair's chunks wait until the tree has been looked at.
    const auto damaged = chunks_of(c.path);
    auto hold = hold_back({damaged.begin(), damaged.end()});
    service.clear_requests();

    auto reply = launcher.call("verify_title", {{"id", "t1"}});
    ASSERT_TRUE(reply.ok) << reply.text;
    testkit::wait_until([&] { return !chunk_requests().empty(); });

    EXPECT_FALSE(stdfs::exists(games / "t1" / c.path));
    EXPECT_FALSE(stdfs::exists(record()));
    auto left = read_tree(games / "t1");
    auto expected = read_tree(source);
    expected.erase(c.path);
    EXPECT_EQ(left, expected);

    hold->store(true);
    auto events = events_until(launcher, "ready");
    auto progress = progress_of(events);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["phase"], "verifying");
    EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
    EXPECT_TRUE(stdfs::exists(record()));
    EXPECT_EQ(sorted_chunk_requests(), chunks_of(c.path));
    ++repairs;
    testkit::wait_until([&] {
      return count_of(launcher.out(),
                      "verify found files that do not match; repairing title=\"t1\" broken=1") == repairs;
    });
  }
}

// Holds the launcher's first open of one file until the test lets it go: a permission watch of the
// kernel's, since the launcher reads nothing but regular files and a regular file never blocks.
class OpenHold {
 public:
  explicit OpenHold(const stdfs::path& file) : OpenHold(std::vector<stdfs::path>{file}) {}
  // Holds the opens of each of the files.
  explicit OpenHold(const std::vector<stdfs::path>& files)
      : watch_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    for (const auto& file : files)
      if (watch_ >= 0 && ::fanotify_mark(watch_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0)
        end();
  }
  ~OpenHold() { end(); }
  bool watching() const { return watch_ >= 0; }
  // The opened file of the first open, held, or -1 when none came in time.
  int wait_for_open(std::chrono::milliseconds patience) {
    pollfd ready{watch_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(patience.count())) != 1) return -1;
    fanotify_event_metadata event{};
    if (::read(watch_, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) return -1;
    return event.fd;
  }
  // Lets one held open go on; later opens are still held.
  void allow(int opened) {
    fanotify_response answer{opened, FAN_ALLOW};
    EXPECT_EQ(::write(watch_, &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    ::close(opened);
  }
  // Lets the held open go on; later opens are not held.
  void release(int opened) {
    allow(opened);
    end();
  }

 private:
  void end() {
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
  }
  int watch_;
};

// The verify is held as it opens an empty file, the second, and the cancel comes once it has deleted
// the first, which has the wrong size. Files are read ahead of the one in hand, so the open of the
// second alone does not show that the first has been dealt with; its deletion does.
TEST_F(VerifyThroughTheLauncher, ACancelStopsBeforeTheNextFileAndTheRecordGoesWithTheDeletedFile) {
  auto launcher = installed();
  put_file(games / "t1/bin/start", "not the release's", true);
  OpenHold hold(games / "t1/data/empty.cfg");
  if (!hold.watching()) GTEST_SKIP() << "no permission watch of files here: " << std::strerror(errno);
  service.clear_requests();

  ASSERT_TRUE(launcher.call("verify_title", {{"id", "t1"}}).ok);
  const int held = hold.wait_for_open(std::chrono::seconds(20));
  ASSERT_GE(held, 0) << "the verify never opened data/empty.cfg";
  testkit::wait_until([&] { return !stdfs::exists(games / "t1/bin/start"); });
  auto cancel = launcher.call("cancel_install", {{"id", "t1"}});
  EXPECT_TRUE(cancel.ok) << cancel.text;
  hold.release(held);
  auto events = events_until(launcher, "broken");

  const auto& view = events.back()["payload"][0];
  EXPECT_EQ(view["error"], "The files could not be checked.");
  EXPECT_EQ(view["error_detail"], "cancelled");
  for (const auto& p : progress_of(events)) {
    EXPECT_LE(p["files_done"].get<int>(), 1);
    EXPECT_NE(p["current"], "data/levels.txt");
  }
  // The file deleted before the stop stays deleted, and the record goes with it.
  EXPECT_FALSE(stdfs::exists(games / "t1/bin/start"));
  EXPECT_FALSE(stdfs::exists(record()));
  EXPECT_EQ(fs::read_file(games / "t1/game.bin"), fs::read_file(source / "game.bin"));
  EXPECT_TRUE(chunk_requests().empty());

  stdfs::remove(games / "t1/data/empty.cfg");
  install(launcher);
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
  EXPECT_EQ(sorted_chunk_requests(), chunks_of("bin/start"));
}

// Two files after the first are held as they are opened: a check that reads one file at a time
// never opens the second while the first is held. What is reported still follows the record.
TEST_F(VerifyThroughTheLauncher, SeveralFilesAreReadAtOnceAndReportedInTheRecordsOrder) {
  auto launcher = installed();
  OpenHold hold({games / "t1/data/levels.txt", games / "t1/game.bin"});
  if (!hold.watching()) GTEST_SKIP() << "no permission watch of files here: " << std::strerror(errno);

  ASSERT_TRUE(launcher.call("verify_title", {{"id", "t1"}}).ok);
  const int first = hold.wait_for_open(std::chrono::seconds(20));
  ASSERT_GE(first, 0) << "the verify opened neither file";
  const int second = hold.wait_for_open(std::chrono::seconds(20));
  if (second < 0) hold.release(first);
  ASSERT_GE(second, 0) << "the second file was not opened while the first was held";
  hold.allow(first);
  hold.release(second);
  auto events = events_until(launcher, "ready");

  // files_done never goes back, and current names the file at files_done in the record's order.
  std::vector<std::string> order;
  for (const auto& file : release.manifest.files) order.push_back(file.path);
  int last = 0;
  for (const auto& p : progress_of(events)) {
    const int done = p["files_done"].get<int>();
    EXPECT_GE(done, last);
    last = done;
    if (p["current"] != "") {
      EXPECT_EQ(p["current"], order.at(done));
    }
  }
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
  EXPECT_TRUE(stdfs::exists(record()));
  EXPECT_EQ(launcher.out().find("verify found files that do not match"), std::string::npos);
}

// The first file's open is held while many small files follow it: the files far after it are still
// read meanwhile, as the reads that end make room for the next, however far ahead of the file in
// hand that takes them.
TEST_F(VerifyThroughTheLauncher, AFileHeldInHandDoesNotHoldBackTheReadsFarAfterIt) {
  for (int i = 0; i < 48; ++i) put_file(source / "data/many" / ("part" + std::to_string(100 + i)), "x");
  release = publish(source);
  const auto& files = release.manifest.files;
  ASSERT_GT(files.size(), 48u);
  auto launcher = installed();
  OpenHold first_hold(games / "t1" / files.front().path);
  OpenHold last_hold(games / "t1" / files.back().path);
  if (!first_hold.watching() || !last_hold.watching())
    GTEST_SKIP() << "no permission watch of files here: " << std::strerror(errno);

  ASSERT_TRUE(launcher.call("verify_title", {{"id", "t1"}}).ok);
  const int first = first_hold.wait_for_open(std::chrono::seconds(20));
  ASSERT_GE(first, 0) << "the verify never opened " << files.front().path;
  const int last = last_hold.wait_for_open(std::chrono::seconds(20));
  first_hold.release(first);
  ASSERT_GE(last, 0) << files.back().path << " was not opened while " << files.front().path << " was held";
  last_hold.release(last);
  events_until(launcher, "ready");
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
  EXPECT_TRUE(stdfs::exists(record()));
}

TEST_F(VerifyThroughTheLauncher, RefusedWhileAnInstallRunsAndBrokenWithoutARecord) {
  auto launcher = start_settled();
  auto reply = launcher.call("verify_title", {{"id", "t1"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  auto events = events_until(launcher, "broken");
  EXPECT_TRUE(progress_of(events).empty());
  EXPECT_EQ(events.back()["payload"][0]["error"], "The files could not be checked.");
  EXPECT_EQ(events.back()["payload"][0]["error_detail"], "t1 is not installed");

  // An install whose chunks are held: the verify ends at once and the install goes on.
  const auto chunks = release.chunk_paths();
  auto hold = hold_back({chunks.begin(), chunks.end()});
  ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
  testkit::wait_until([&] { return !chunk_requests().empty(); });
  ASSERT_TRUE(launcher.call("verify_title", {{"id", "t1"}}).ok);
  ASSERT_TRUE(launcher.call("snapshot").ok);
  hold->store(true);
  events = events_until(launcher, "ready");
  for (const auto& p : progress_of(events)) EXPECT_NE(p["phase"], "verifying");
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
}

// The game's data folder replaced by a link to a folder of the player's with files of the same names
// (one of the same size, other bytes): the check never looks through the link, nothing there is
// deleted or written, and the repair puts a real folder with the release's files back.
TEST_F(VerifyThroughTheLauncher, ALinkInPlaceOfAFolderIsReplacedAndNothingBehindItIsTouched) {
  auto launcher = installed();
  const stdfs::path outside = sources / "outside";
  put_file(outside / "levels.txt", testkit::prose(150 * 1024, 7));
  put_file(outside / "empty.cfg", "");
  put_file(outside / "mine.txt", "the player's own");
  const auto before = read_tree(outside);
  stdfs::remove_all(games / "t1/data");
  stdfs::create_directory_symlink(outside, games / "t1/data");

  ASSERT_TRUE(launcher.call("verify_title", {{"id", "t1"}}).ok);
  events_until(launcher, "ready");

  EXPECT_EQ(read_tree(outside), before);
  EXPECT_FALSE(stdfs::is_symlink(games / "t1/data"));
  EXPECT_EQ(read_tree(games / "t1"), read_tree(source));
}

}  // namespace
}  // namespace vexo::library
