#include "library/install_pipeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/chunk.hpp"
#include "library/install_layout.hpp"
#include "library/install_record.hpp"
#include "library/journal.hpp"
#include "support/crypto.hpp"
#include "support/fs.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/unwritable_folder.hpp"

#include <fmt/format.h>

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::InstallRig;
using testkit::noise;
using testkit::prose;
using testkit::put_file;
using testkit::read_tree;

struct InstallPipeline : ::testing::Test {
  // A release of several files: stored and zstd chunks, nested folders, an empty file, a marked
  // executable and the release's program.
  void make_source(const stdfs::path& root) {
    put_file(root / "game.bin", noise(300 * 1024 + 17, 1));
    put_file(root / "data/levels.txt", prose(200 * 1024, 2));
    put_file(root / "data/empty.cfg", "");
    put_file(root / "bin/helper.sh", "#!/bin/sh\necho hi\n", true);
    put_file(root / "bin/start", noise(5000, 3));
  }

  void install() { rig.run(install_release("t1", *rig.library, cancel)); }
  Error install_failure() {
    return testkit::error_of([&] { install(); });
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : rig.handle->payloads("progress")) out.push_back(nlohmann::json::parse(p)["phase"]);
    return out;
  }

  InstallRig rig;
  testkit::TempDir sources;
  async::CancelFlag cancel;
  log::Capture logs;
};

TEST_F(InstallPipeline, FirstInstallGivesTheSourceTree) {
  make_source(sources / "v1");
  auto release = rig.publish(sources / "v1", testkit::program("bin/start"));

  install();

  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  auto record = read_install_record(rig.install_dir());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.0.0");
  EXPECT_EQ(record->manifest.files.size(), 5u);
  EXPECT_FALSE(stdfs::exists(rig.install_dir() / ".vexo" / "staging"));
  // Each distinct chunk once.
  auto asked = rig.chunk_requests();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, release.chunk_paths());
  EXPECT_EQ(phases(), (std::vector<std::string>{"planning", "downloading", "finishing"}));
  ASSERT_EQ(logs.find("installed").size(), 1u);
  EXPECT_EQ(logs.find("install planned").at(0).field("write"), "5");
}

TEST_F(InstallPipeline, TheProgramAndMarkedFilesCanBeStarted) {
  make_source(sources / "v1");
  rig.publish(sources / "v1", testkit::program("bin/start"));
  install();
  EXPECT_TRUE(testkit::is_executable(rig.install_dir() / "bin/start"));
  EXPECT_TRUE(testkit::is_executable(rig.install_dir() / "bin/helper.sh"));
  EXPECT_FALSE(testkit::is_executable(rig.install_dir() / "game.bin"));
}

TEST_F(InstallPipeline, NothingChangedRewritesTheRecordOnly) {
  make_source(sources / "v1");
  rig.publish(sources / "v1");
  install();
  rig.service.clear_requests();
  logs.clear();

  install();

  EXPECT_TRUE(rig.chunk_requests().empty());
  auto planned = logs.find("install planned");
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].field("write"), "0");
  EXPECT_EQ(planned[0].field("delete"), "0");
  EXPECT_TRUE(logs.find("installed").empty());
}

TEST_F(InstallPipeline, UpdateFetchesOnlyTheChangedChunks) {
  make_source(sources / "v1");
  put_file(sources / "v1/old/only-in-v1.txt", prose(3000, 9));
  auto v1 = rig.publish(sources / "v1");
  install();

  // v2: one chunk of game.bin changes, one file is added, one dropped with its folder.
  stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
  stdfs::remove_all(sources / "v2/old");
  auto game = fs::read_file(sources / "v2/game.bin");
  game.replace(70 * 1024, 10, "0123456789");
  put_file(sources / "v2/game.bin", game);
  put_file(sources / "v2/new/added.txt", prose(2000, 11));
  auto v2 = rig.publish(sources / "v2", testkit::versioned("2.0.0"));
  rig.service.clear_requests();

  install();

  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v2"));
  EXPECT_FALSE(stdfs::exists(rig.install_dir() / "old"));
  const auto old_paths = v1.chunk_paths();
  std::vector<std::string> fresh;
  for (const auto& p : v2.chunk_paths())
    if (!std::binary_search(old_paths.begin(), old_paths.end(), p)) fresh.push_back(p);
  auto asked = rig.chunk_requests();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, fresh);
  EXPECT_EQ(fresh.size(), 2u);
  EXPECT_EQ(read_install_record(rig.install_dir())->version, "2.0.0");
}

// The game's data folder replaced by a link to a folder of the player's that holds files of the same
// names: the update neither replaces nor deletes anything there, and puts a real folder back.
TEST_F(InstallPipeline, AnUpdateNeverWorksThroughALinkInPlaceOfAFolder) {
  make_source(sources / "v1");
  put_file(sources / "v1/data/old.txt", prose(3000, 9));
  rig.publish(sources / "v1");
  install();
  const stdfs::path outside = sources / "outside";
  put_file(outside / "levels.txt", prose(200 * 1024, 2));
  put_file(outside / "old.txt", prose(3000, 9));
  put_file(outside / "empty.cfg", "");
  const auto before = read_tree(outside);
  stdfs::remove_all(rig.install_dir() / "data");
  stdfs::create_directory_symlink(outside, rig.install_dir() / "data");

  // v2: levels.txt changes, old.txt goes, a file is added beside them.
  stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
  stdfs::remove(sources / "v2/data/old.txt");
  put_file(sources / "v2/data/levels.txt", prose(200 * 1024, 12));
  put_file(sources / "v2/data/added.txt", prose(1000, 13));
  rig.publish(sources / "v2", testkit::versioned("2.0.0"));
  install();

  EXPECT_EQ(read_tree(outside), before);
  EXPECT_FALSE(stdfs::is_symlink(rig.install_dir() / "data"));
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v2"));
}

// A link planted where a file is assembled: the file it points to keeps its bytes, and the game's
// file that is moved into place is a real one.
TEST_F(InstallPipeline, ALinkAtAStagingPathIsReplacedNeverWrittenThrough) {
  make_source(sources / "v1");
  rig.publish(sources / "v1");
  const stdfs::path victim = sources / "victim.txt";
  put_file(victim, "not the game's");
  stdfs::create_directories(staging_folder(rig.install_dir()));
  stdfs::create_symlink(victim, staging_path(rig.install_dir(), "game.bin"));

  install();

  EXPECT_EQ(fs::read_file(victim), "not the game's");
  EXPECT_FALSE(stdfs::is_symlink(rig.install_dir() / "game.bin"));
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
}

TEST_F(InstallPipeline, WithoutARecordFilesOnDiskAreHashedAndReused) {
  make_source(sources / "v1");
  auto release = rig.publish(sources / "v1");
  // The folder already holds the release, but one file has a changed chunk and one is missing.
  stdfs::create_directories(rig.install_dir());
  stdfs::copy(sources / "v1", rig.install_dir(), stdfs::copy_options::recursive);
  auto game = fs::read_file(rig.install_dir() / "game.bin");
  game[10] ^= 1;
  put_file(rig.install_dir() / "game.bin", game);
  stdfs::remove(rig.install_dir() / "bin/start");

  install();

  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  std::set<std::string> expected;
  const auto& files = release.manifest.files;
  for (const auto& file : files) {
    if (file.path == "bin/start") {
      for (const auto& c : file.chunks) expected.insert(content::chunk_path(c));
    }
    if (file.path == "game.bin") expected.insert(content::chunk_path(file.chunks.at(0)));
  }
  auto asked = rig.chunk_requests();
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), expected);
  EXPECT_EQ(asked.size(), expected.size());
  EXPECT_EQ(logs.find("install planned").at(0).field("write"), "2");
}

TEST_F(InstallPipeline, ABadManifestPathFailsBeforeAnythingIsWritten) {
  make_source(sources / "v1");
  auto release = rig.store.pack(sources / "v1", {});
  for (const std::string bad : {"../escape", "\\root", "C:drive", ".vexo/installed.json"}) {
    release.manifest.files.back().path = bad;
    testkit::publish_manifest(release, rig.store.sink());
    testkit::ReleaseStore::serve_pointer(rig.service, release);
    rig.service.clear_requests();
    auto failure = install_failure();
    EXPECT_EQ(failure.text(),
              fmt::format("the manifest names {}, which is outside the install directory", bad));
    EXPECT_TRUE(rig.chunk_requests().empty()) << bad;
    EXPECT_TRUE(read_tree(rig.install_dir()).empty()) << bad;
  }
}

TEST_F(InstallPipeline, AJournalWithoutItsStagingFileFailsOnceThenStartsAfresh) {
  make_source(sources / "v1");
  auto release = rig.publish(sources / "v1");
  const auto& big = release.manifest.files.back();
  ASSERT_EQ(big.path, "game.bin");
  write_journal(rig.install_dir(), big.path, big.sha256, {0, 1});

  auto failure = install_failure();
  EXPECT_TRUE(failure.text().starts_with("install game.bin: game.bin assembled to ")) << failure.text();
  EXPECT_TRUE(read_journal(rig.install_dir(), big).empty());
  EXPECT_FALSE(stdfs::exists(staging_path(rig.install_dir(), big.path)));

  install();
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
}

TEST_F(InstallPipeline, AFailedRunResumesFromItsJournal) {
  put_file(sources / "v1/big.bin", noise(40 * 4096, 5));
  auto release = rig.publish(sources / "v1", testkit::chunked(4096));
  const auto& file = release.manifest.files.at(0);
  ASSERT_EQ(file.chunks.size(), 40u);
  // The 36th chunk is missing from the content network until the second run.
  const std::string held = "/content/" + content::chunk_path(file.chunks.at(35));
  rig.service.on("GET", held, vexo::testkit::Reply::text(404, "gone"));

  // The first run goes through a client of its own, ended once the run has failed, which closes
  // its connections: the chunks it left in flight reach the service, and are counted as its own,
  // before the second run begins.
  auto client = std::make_shared<http::Client>(rig.rig.client->options());
  auto failure = testkit::error_of([&] { rig.run(install_release("t1", *rig.library_on(client), cancel)); });
  client->shut_down();
  client.reset();
  rig.service.wait_for_no_connections();
  EXPECT_TRUE(failure.text().starts_with("install big.bin: ")) << failure.text();
  const auto journal = read_journal(rig.install_dir(), file);
  EXPECT_FALSE(journal.empty());
  EXPECT_EQ(journal.size() % 16, 0u);
  EXPECT_FALSE(journal.contains(35));

  rig.service.on("GET", held, [&](const vexo::testkit::RecordedRequest&) {
    auto reply = vexo::testkit::Reply::text(200, "");
    reply.body = std::string(fs::read_file(sources / "v1/big.bin").substr(35 * 4096, 4096));
    return reply;
  });
  rig.service.clear_requests();
  install();

  std::set<std::string> expected;
  for (std::size_t i = 0; i < file.chunks.size(); ++i)
    if (!journal.contains(i)) expected.insert(content::chunk_path(file.chunks[i]));
  auto asked = rig.chunk_requests();
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), expected);
  EXPECT_EQ(asked.size(), expected.size());
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
}

// What an earlier run staged is read back once when a file resumes, never taken on trust: the
// journal's chunks, wherever they lie among the ones still to fetch, go into the file's hash from
// the staging file, so a staged chunk changed on disk meanwhile fails the file as a whole.
TEST_F(InstallPipeline, AResumedFileIsHashedFromWhatItsJournalListsAndWhatThisRunFetches) {
  const std::string source = noise(40 * 4096 + 100, 5);
  put_file(sources / "v1/big.bin", source);
  auto release = rig.publish(sources / "v1", testkit::chunked(4096));
  const auto& file = release.manifest.files.at(0);
  ASSERT_EQ(file.chunks.size(), 41u);
  const stdfs::path staged = staging_path(rig.install_dir(), file.path);
  struct Case {
    const char* name;
    std::set<std::uint64_t> listed;
    std::uint64_t changed_chunk;  // a byte of the staging file is flipped inside it; past the end: none
  };
  const Case cases[] = {
      {"a prefix", {0, 1, 2, 3, 4, 5, 6, 7}, 99},
      {"holes and the last chunk", {1, 2, 5, 17, 18, 19, 33, 40}, 99},
      {"a listed chunk changed", {0, 1, 2, 3, 4, 5, 6, 7}, 3},
      {"a listed chunk after a hole changed", {2, 9, 10, 30}, 30},
      {"a chunk not listed changed", {0, 1, 2}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(rig.install_dir());
    // Chunks the journal lists hold their bytes; the rest holds something else.
    std::string on_disk = noise(source.size(), 77);
    for (const auto i : c.listed)
      on_disk.replace(i * 4096, file.chunks[i].size, source, i * 4096, file.chunks[i].size);
    if (c.changed_chunk < file.chunks.size()) on_disk[c.changed_chunk * 4096 + 11] ^= 0x20;
    put_file(staged, on_disk);
    write_journal(rig.install_dir(), file.path, file.sha256, c.listed);
    rig.service.clear_requests();

    const bool listed_changed = c.listed.contains(c.changed_chunk);
    if (listed_changed) {
      // What the file holds: the fetched chunks and the changed byte among the listed ones.
      std::string assembled = source;
      assembled[c.changed_chunk * 4096 + 11] ^= 0x20;
      auto failure = install_failure();
      EXPECT_EQ(failure.text(),
                fmt::format("install big.bin: big.bin assembled to {} but the manifest says {}",
                            crypto::sha256_hex(assembled).substr(0, 12), file.sha256.substr(0, 12)));
      EXPECT_FALSE(stdfs::exists(staged));
      EXPECT_TRUE(read_journal(rig.install_dir(), file).empty());
      rig.service.clear_requests();
      install();
      EXPECT_EQ(rig.chunk_requests().size(), file.chunks.size());
    } else {
      install();
      std::set<std::string> expected;
      for (std::size_t i = 0; i < file.chunks.size(); ++i)
        if (!c.listed.contains(i)) expected.insert(content::chunk_path(file.chunks[i]));
      auto asked = rig.chunk_requests();
      EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), expected);
      EXPECT_EQ(asked.size(), expected.size());
    }
    EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  }
}

TEST_F(InstallPipeline, FilesMovedIntoPlaceBeforeTheRecordAreKeptByTheNextRun) {
  make_source(sources / "v1");
  put_file(sources / "v1/old/only-in-v1.txt", prose(3000, 9));
  rig.publish(sources / "v1");
  install();
  stdfs::copy(sources / "v1", sources / "v2", stdfs::copy_options::recursive);
  stdfs::remove_all(sources / "v2/old");
  put_file(sources / "v2/game.bin", noise(260 * 1024, 21));
  put_file(sources / "v2/data/levels.txt", prose(210 * 1024, 22));
  put_file(sources / "v2/new/added.txt", prose(2000, 23));
  rig.publish(sources / "v2", testkit::versioned("2.0.0"));

  // The record cannot be replaced, so the run stops where a crash after the last move would.
  const auto dir = rig.install_dir();
  stdfs::create_directories(staging_folder(dir));
  {
    testkit::UnwritableFolder locked(dir / ".vexo");
    if (!locked.unavailable().empty()) GTEST_SKIP() << locked.unavailable();
    auto failure = install_failure();
    EXPECT_TRUE(failure.text().starts_with("write " + install_record_path(dir).string())) << failure.text();
  }
  EXPECT_EQ(read_install_record(dir)->version, "1.0.0");
  EXPECT_EQ(read_tree(dir), read_tree(sources / "v2"));
  rig.service.clear_requests();

  install();

  EXPECT_TRUE(rig.chunk_requests().empty());
  EXPECT_EQ(read_tree(dir), read_tree(sources / "v2"));
  EXPECT_EQ(read_install_record(dir)->version, "2.0.0");
  EXPECT_TRUE(stdfs::is_empty(journal_folder(dir)));
  EXPECT_FALSE(stdfs::exists(staging_folder(dir)));
}

TEST_F(InstallPipeline, ACompleteJournalWhoseFileIsNotInPlaceStartsThatFileAfresh) {
  make_source(sources / "v1");
  auto release = rig.publish(sources / "v1");
  const auto& big = release.manifest.files.back();
  ASSERT_EQ(big.path, "game.bin");
  std::set<std::uint64_t> every;
  for (std::uint64_t i = 0; i < big.chunks.size(); ++i) every.insert(i);
  // No staging file beside the journal, and on disk: nothing, or another file of the same size.
  for (const std::string on_disk : {"", "other"}) {
    SCOPED_TRACE(on_disk);
    stdfs::remove_all(rig.install_dir());
    if (!on_disk.empty()) put_file(rig.install_dir() / big.path, noise(big.size, 99));
    write_journal(rig.install_dir(), big.path, big.sha256, every);

    install();

    EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  }
}

TEST_F(InstallPipeline, CancelStopsBeforeTheNextFile) {
  make_source(sources / "v1");
  rig.publish(sources / "v1");
  cancel.cancel();
  auto failure = install_failure();
  EXPECT_EQ(failure.text(), "cancelled");
  EXPECT_FALSE(read_install_record(rig.install_dir()));
}

}  // namespace
}  // namespace vexo::library
