// Crash safety of an install: the real launcher is killed (SIGKILL) at random moments of an install or
// update, started again and left to finish. The moments come from a seed that the test prints (set
// VEXO_CRASH_SEED to replay another one).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "content/chunk.hpp"
#include "library/install_layout.hpp"
#include "library/install_record.hpp"
#include "library/journal.hpp"
#include "support/fs.hpp"
#include "tests/library/launcher_install_rig.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::Launcher;
using testkit::noise;
using testkit::prose;
using testkit::put_file;
using testkit::read_tree;
using vexo::testkit::Reply;

constexpr std::uint32_t default_seed = 20261216;
constexpr int rounds = 20;
// What a killed run may have fetched of its current file beyond that file's journal: the chunks
// finished since the journal was last written (it is written at every 16th), and those in flight.
constexpr std::size_t refetch_allowance = 15 + 6;

std::uint32_t crash_seed() {
  if (const char* text = std::getenv("VEXO_CRASH_SEED")) return static_cast<std::uint32_t>(std::stoul(text));
  return default_seed;
}

// Where the kill lands.
enum class Moment { Planning, Downloading, MovingIntoPlace, Finishing };

const char* name_of(Moment moment) {
  switch (moment) {
    case Moment::Planning:
      return "planning";
    case Moment::Downloading:
      return "downloading";
    case Moment::MovingIntoPlace:
      return "moving into place";
    case Moment::Finishing:
      return "finishing";
  }
  return "?";
}

// Set on the fake's thread, waited for on the test's.
class Signal {
 public:
  void fire() {
    std::lock_guard lock(mutex_);
    fired_ = true;
    changed_.notify_all();
  }
  // False when nothing came within the 30 s that only a broken launcher takes.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return fired_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool fired_ = false;
};

// What the killed run left on disk, per file of the release being installed.
struct LeftBehind {
  std::set<std::uint64_t> journal;
  bool staged = false;
  bool in_place = false;
};

struct CrashedInstalls : testkit::LauncherInstall {
  CrashedInstalls() {
    // Updates start only when asked, so every install here is the test's own.
    stdfs::create_directories(home.app_data());
    fs::write_atomic(home.app_data() / "config.json", R"({"game_auto_update":{"t1":false}})");
  }

  // v1, and v2 with a file kept, one changed in one chunk, two replaced (one at the same size), one
  // added and one dropped: files of one to forty chunks.
  void make_sources() {
    for (std::uint32_t i = 0; i < 4; ++i)
      put_file(sources / "v1" / ("pak" + std::to_string(i)), noise(48 * 1024 + i, 20 + i));
    put_file(sources / "v1/docs/readme.txt", prose(30 * 1024, 30));
    put_file(sources / "v1/old/gone.txt", prose(5000, 31));
    put_file(sources / "v1/bin/start", noise(3000, 32), true);

    stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
    stdfs::remove_all(sources / "v2/old");
    auto pak1 = fs::read_file(sources / "v2/pak1");
    pak1.replace(9000, 5, "v2v2v");
    put_file(sources / "v2/pak1", pak1);
    put_file(sources / "v2/pak2", noise(160 * 1024, 40));
    put_file(sources / "v2/pak3", noise(48 * 1024 + 3, 41));
    put_file(sources / "v2/new.bin", noise(20 * 1024, 42));
    put_file(sources / "v2/docs/readme.txt", prose(34 * 1024, 43));
  }

  // Installs the published release and keeps a copy of t1's folder aside.
  void install_and_keep(const stdfs::path& keep) {
    auto launcher = start();
    install(launcher);
    launcher.kill();
    stdfs::copy(games / "t1", keep, stdfs::copy_options::recursive);
  }

  static testkit::ReleaseOptions options(std::string version) {
    auto options = testkit::chunked(4096);
    options.version = std::move(version);
    options.executable = "bin/start";
    return options;
  }

  // Starts an install and kills the launcher at `moment`; `pick` is the moment's own random number
  // and `fetched` the chunks the install asks for.
  void crash(Moment moment, std::uint32_t pick, const content::Manifest& manifest,
             const std::vector<std::string>& fetched) {
    // The files to write, as the disk holds them before the install.
    std::vector<const content::File*> written;
    for (const auto& file : manifest.files)
      if (!file.chunks.empty() && fs::read_file(sources / "v2" / file.path) != read_or_empty(file.path))
        written.push_back(&file);
    ASSERT_FALSE(written.empty());

    // The start-up refresh reads the manifest too: it ends first.
    auto launcher = start_settled();

    // Shared with the hook, which may still run while this returns.
    struct Watch {
      Signal signal;
      std::mutex mutex;
      std::size_t chunks = 0;
      std::shared_ptr<std::atomic<bool>> never = std::make_shared<std::atomic<bool>>(false);
    };
    auto watch = std::make_shared<Watch>();
    if (moment == Moment::Planning) {
      const std::string manifest_path = "titles/t1/manifests/" + manifest.version + ".json";
      set_content_hook([watch, manifest_path](const std::string& path, Reply&) {
        if (path == manifest_path) watch->signal.fire();
      });
    } else if (moment == Moment::Downloading) {
      // The chosen request never gets its reply: the launcher is downloading when it dies.
      const std::size_t at = 1 + pick % fetched.size();
      set_content_hook([watch, at](const std::string& path, Reply& reply) {
        if (!path.starts_with("chunks/")) return;
        std::lock_guard lock(watch->mutex);
        if (++watch->chunks == at) {
          reply.hold = watch->never;
          watch->signal.fire();
        }
      });
    }

    ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
    switch (moment) {
      case Moment::Planning:
        ASSERT_TRUE(watch->signal.wait()) << "the manifest was never asked for";
        // Into the size lookups and hashing that follow the manifest, or not yet.
        std::this_thread::sleep_for(std::chrono::microseconds(pick % 20000));
        break;
      case Moment::Downloading:
        ASSERT_TRUE(watch->signal.wait()) << "the chosen chunk was never asked for";
        break;
      case Moment::MovingIntoPlace: {
        // Right after one of the files has been moved into place, the last one included.
        const content::File& file = *written[pick % written.size()];
        const std::string want = fs::read_file(sources / "v2" / file.path);
        testkit::wait_until([&] { return read_or_empty(file.path) == want; });
        break;
      }
      case Moment::Finishing:
        while (launcher.next_event("progress")["phase"] != "finishing") {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pick % 3000));
        break;
    }
    launcher.kill();
    set_content_hook({});
  }

  std::string read_or_empty(const std::string& path) const {
    try {
      return fs::read_file(games / "t1" / path);
    } catch (const std::exception&) {
      return {};
    }
  }

  std::map<std::string, LeftBehind> left_behind(const content::Manifest& manifest) const {
    std::map<std::string, LeftBehind> out;
    for (const auto& file : manifest.files) {
      LeftBehind& left = out[file.path];
      left.journal = read_journal(games / "t1", file);
      left.staged = stdfs::exists(staging_path(games / "t1", file.path));
      left.in_place = read_or_empty(file.path) == fs::read_file(sources / "v2" / file.path);
    }
    return out;
  }
};

TEST_F(CrashedInstalls, AKilledInstallEndsByteIdenticalAndFetchesLittleTwice) {
  const std::uint32_t seed = crash_seed();
  std::cout << "crash moments from seed " << seed << " (VEXO_CRASH_SEED replays another)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  make_sources();
  testkit::TempDir kept;
  const stdfs::path v1_installed = kept / "t1";
  auto v1 = publish(sources / "v1", options("1.0.0"));
  install_and_keep(v1_installed);
  ASSERT_EQ(read_tree(v1_installed), read_tree(sources / "v1"));
  auto v2 = publish(sources / "v2", options("2.0.0"));

  // Which file each chunk of v2 belongs to, and what each kind of round fetches.
  std::map<std::string, std::pair<const content::File*, std::uint64_t>> owner;
  for (const auto& file : v2.manifest.files)
    for (std::uint64_t i = 0; i < file.chunks.size(); ++i)
      owner[content::chunk_path(file.chunks[i])] = {&file, i};
  const auto old_chunks = v1.chunk_paths();
  std::vector<std::string> update_fetches;
  for (const auto& path : v2.chunk_paths())
    if (!std::binary_search(old_chunks.begin(), old_chunks.end(), path)) update_fetches.push_back(path);

  for (int round = 0; round < rounds; ++round) {
    const bool update = random() % 2 == 0;
    const auto moment = static_cast<Moment>(random() % 4);
    const std::uint32_t pick = random();
    std::cout << "round " << round << ": " << (update ? "update" : "first install") << ", killed while "
              << name_of(moment) << " (" << pick << ")" << std::endl;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << ": " << name_of(moment));

    stdfs::remove_all(games / "t1");
    if (update) stdfs::copy(v1_installed, games / "t1", stdfs::copy_options::recursive);
    // What a killed launcher had sent is still read and recorded after its end.
    service.wait_for_no_connections();
    service.clear_requests();
    crash(moment, pick, v2.manifest, update ? update_fetches : v2.chunk_paths());
    if (HasFatalFailure()) return;
    service.wait_for_no_connections();
    const auto first_run = chunk_requests();
    const auto left = left_behind(v2.manifest);

    service.clear_requests();
    auto launcher = start_settled();
    ASSERT_TRUE(launcher.call("install_title", {{"id", "t1"}}).ok);
    const auto library = end_of_job(launcher);
    ASSERT_EQ(testkit::status_of(library, "t1"), "ready") << library.dump() << "\n" << launcher.out();
    launcher.kill();

    ASSERT_EQ(read_tree(games / "t1"), read_tree(sources / "v2"));
    auto record = read_install_record(games / "t1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "2.0.0");
    EXPECT_TRUE(testkit::is_executable(games / "t1/bin/start"));

    // Fetched again: only chunks of the file being assembled at the kill that its journal did not
    // list yet, and no more of them than a journal write and the chunks in flight leave open.
    const auto second_run = chunk_requests();
    std::set<std::string> before(first_run.begin(), first_run.end());
    std::map<std::string, std::size_t> again;
    std::set<std::string> seen;
    for (const auto& path : second_run) {
      EXPECT_TRUE(seen.insert(path).second) << path << " twice in the second run";
      if (!before.contains(path)) continue;
      const auto& [file, index] = owner.at(path);
      const LeftBehind& state = left.at(file->path);
      EXPECT_FALSE(state.in_place) << file->path << " was in place, yet its chunk " << index << " came again";
      EXPECT_FALSE(state.journal.contains(index))
          << file->path << " listed chunk " << index << " in its journal";
      ++again[file->path];
    }
    EXPECT_LE(again.size(), 1u);
    for (const auto& [path, count] : again) EXPECT_LE(count, refetch_allowance) << path;
  }
}

}  // namespace
}  // namespace vexo::library
