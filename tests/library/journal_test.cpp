/*
 * Writes, reads and removes chunk journals in a real temporary folder, and checks both the bytes
 * on disk and the set that comes back. Some cases go through write_journal, others put their own
 * bytes at journal_path, and read_journal then judges them against a content::File. A journal that
 * is not accepted reads as an empty set, so to the caller a missing, foreign or damaged one looks
 * the same. Where the log capture is checked, it must be empty: these outcomes are silent as well.
 */
#include "library/journal.hpp"
#include "library/install_layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::library {
namespace {

// As long as a SHA-256 in hex, and made of a hex digit, so it has the shape of a real hash.
const std::string sha_a(64, 'a');

// Makes the parent folders first, because ofstream creates none. The stream is a temporary, so the
// bytes are flushed and the file closed before the call returns.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The order of members matters: dir is built from temp. Nothing here creates t1 itself, so the
// first write has to.
struct DownloadJournal : ::testing::Test {
  testkit::TempDir temp;
  std::filesystem::path dir = temp / "t1";
  content::File file{.path = "data\\a.pak", .size = 30, .sha256 = sha_a, .chunks = {{}, {}, {}}};
  log::Capture capture;
};

TEST_F(DownloadJournal, WrittenCompactAndReadBack) {
  EXPECT_TRUE(read_journal(dir, file).empty());
  write_journal(dir, file.path, file.sha256, {2, 0});
  // Compares the exact text: no spaces, the hash first, and the indices ascending although they
  // were given as 2, 0.
  EXPECT_EQ(fs::read_file(journal_path(dir, file.path)), R"({"sha256":")" + sha_a + R"(","done":[0,2]})");
  EXPECT_EQ(read_journal(dir, file), (std::set<std::uint64_t>{0, 2}));

  write_journal(dir, file.path, file.sha256, {0, 1, 2});
  EXPECT_EQ(read_journal(dir, file), (std::set<std::uint64_t>{0, 1, 2}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(journal_folder(dir))) {
    names.push_back(entry.path().filename().string());
  }
  // One name in the folder means the rewrite left no temporary file beside the journal.
  EXPECT_EQ(names, std::vector<std::string>{path_key(file.path) + ".json"});

  remove_journal(dir, file.path);
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir, file.path)));
  EXPECT_TRUE(read_journal(dir, file).empty());
  remove_journal(dir, file.path);  // nothing there: ignored
  remove_journal(temp / "nowhere", file.path);
  EXPECT_TRUE(capture.events().empty());
}

// The JSON holds a hash but no path, so a respelt path can miss only through the journal's file
// name: the backslash and slash spellings have separate journals. The hash must match in full,
// with no trimming and no prefix match.
TEST_F(DownloadJournal, AnotherSpellingOrAnotherHashFindsNothing) {
  write_journal(dir, file.path, file.sha256, {1});
  content::File respelt = file;
  respelt.path = "data/a.pak";
  EXPECT_TRUE(read_journal(dir, respelt).empty());
  content::File changed = file;
  changed.sha256 = std::string(64, 'b');
  EXPECT_TRUE(read_journal(dir, changed).empty());
  changed.sha256 = sha_a + " ";
  EXPECT_TRUE(read_journal(dir, changed).empty());
  changed.sha256 = sha_a.substr(1);
  EXPECT_TRUE(read_journal(dir, changed).empty());
}

// Bad JSON, a repeated key, a negative or fractional number and trailing text each void the whole
// journal. Key order, unknown members and repeated indices do not, and an array of hash and list
// is read by position. Indices are not held to the chunk count: 7 comes back for a file of three
// chunks.
TEST_F(DownloadJournal, ContentsThatGiveNothingOrAValidSet) {
  struct Case {
    std::string body;
    std::set<std::uint64_t> done;
  };
  const std::string sha = "\"" + sha_a + "\"";
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"{", {}},
           {R"({"done":[1]})", {}},
           {"{\"sha256\":" + sha + "}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[1],\"done\":[2]}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[-1]}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[1.0]}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[1e0]}", {}},
           {"{\"sha256\":" + sha + ",\"done\":null}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[1]} x", {}},
           {"[" + sha + "]", {}},
           {"[" + sha + ",[1],3]", {}},
           {"{\"sha256\":" + sha + ",\"done\":[]}", {}},
           {"{\"sha256\":" + sha + ",\"done\":[1,1,2]}", {1, 2}},
           {"{\"done\":[0,7,18446744073709551615],\"other\":{\"x\":1},\"sha256\":" + sha + "}",
            {0, 7, 18446744073709551615u}},
           {"[" + sha + ",[2,0]]", {0, 2}},
       }) {
    write_file(journal_path(dir, file.path), c.body);
    EXPECT_EQ(read_journal(dir, file), c.done) << c.body;
  }
  EXPECT_TRUE(capture.events().empty());
}

// A journal's size follows from its file's chunk count; one that is no regular file or larger than that
// was not written by the launcher and gives nothing, at once.
TEST_F(DownloadJournal, AJournalThatIsNoRegularFileOrTooLargeGivesNothing) {
  const auto path = journal_path(dir, file.path);
  for (testkit::Planted planted : testkit::every_planted) {
    SCOPED_TRACE(testkit::name_of(planted));
    testkit::plant(path, planted);
    EXPECT_EQ(testkit::within_a_second(path, [&] { return read_journal(dir, file); }),
              std::set<std::uint64_t>{});
  }

  // Indices 0 to 999 take 2890 digits and 999 commas, so this journal is 3976 bytes; a full one
  // for three chunks is 92.
  content::File many = file;
  many.chunks.resize(1000);
  std::set<std::uint64_t> every;
  for (std::uint64_t i = 0; i < many.chunks.size(); ++i) every.insert(i);
  // Clears what the last round of the loop planted, so the write starts from a free path.
  std::filesystem::remove(path);
  write_journal(dir, many.path, many.sha256, every);
  EXPECT_EQ(read_journal(dir, many), every);
  // The same journal is far too long for a file of three chunks.
  EXPECT_EQ(read_journal(dir, file), std::set<std::uint64_t>{});
  // Spaces are valid JSON here, so the length alone, 488 bytes, makes this unreadable for three
  // chunks.
  const std::string padded = "{\"sha256\":\"" + sha_a + "\",\"done\":[1]" + std::string(400, ' ') + "}";
  write_file(path, padded);
  EXPECT_EQ(read_journal(dir, file), std::set<std::uint64_t>{});
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(DownloadJournal, AFolderThatCannotBeMadeIsIgnored) {
  // A file where the journal folder belongs: nothing is written and nothing is thrown.
  write_file(journal_folder(dir), "not a folder");
  EXPECT_NO_THROW(write_journal(dir, file.path, file.sha256, {0}));
  EXPECT_TRUE(read_journal(dir, file).empty());
  EXPECT_EQ(fs::read_file(journal_folder(dir)), "not a folder");

  // A folder where the journal file belongs cannot be replaced, and is left as it is.
  std::filesystem::create_directories(journal_path(temp / "t2", file.path) / "x");
  // The entry x keeps the folder from being empty; an empty one could be deleted by a plain
  // remove.
  EXPECT_NO_THROW(write_journal(temp / "t2", file.path, file.sha256, {0}));
  EXPECT_NO_THROW(remove_journal(temp / "t2", file.path));
  EXPECT_TRUE(std::filesystem::is_directory(journal_path(temp / "t2", file.path)));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(journal_folder(temp / "t2"))) {
    names.push_back(entry.path().filename().string());
  }
  // The failed write must also take away any temporary file it made.
  EXPECT_EQ(names, std::vector<std::string>{path_key(file.path) + ".json"});
}

}  // namespace
}  // namespace vexo::library
