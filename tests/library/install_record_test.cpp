/*
 * Checks the file that marks a title as installed: where it lives, the exact bytes written, and
 * what is accepted when it is read back. Tests either write through write_install_record or plant
 * raw bytes with put. Reading gives an empty result for two kinds of trouble, which the log
 * capture keeps apart: a record that cannot be read as a file is silent, while one whose text does
 * not parse leaves one warning. Write failures surface as errors instead.
 */
#include "library/install_record.hpp"
#include "library/install_layout.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/unix_time.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::library {
namespace {

using testkit::error_text;

// Covers the forms the JSON has to spell out: both compression kinds, a path holding one
// backslash, and a second file that sets only path and hash, so its size, executable flag and
// chunks keep their defaults. The chunk sizes 5 and 7 add up to the first file's 12.
content::Manifest sample_manifest() {
  content::Manifest m;
  m.schema = 1;
  m.title = "t1";
  m.version = "1.2.0";
  m.created_at = "2026-01-02T03:04:05Z";
  m.platform = "linux/x86_64";
  m.executable = "bin/game";
  m.args = {"--fullscreen", "-x"};
  m.total_size = 12;
  m.download_size = 9;
  m.files = {content::File{.path = "bin/game",
                           .size = 12,
                           .sha256 = std::string(64, 'a'),
                           .executable = true,
                           .chunks = {{std::string(64, 'b'), 5, 4, content::Compression::Zstd},
                                      {std::string(64, 'c'), 7, 7, content::Compression::None}}},
             content::File{.path = "data\\empty.pak", .sha256 = std::string(64, 'e')}};
  return m;
}

// Must be kept in step with sample_manifest, byte for byte and in this field order. Defaults are
// written out too, as size 0, executable false and an empty chunk list, and the doubled backslash
// is JSON's escape for the single one in the path.
const std::string sample_manifest_json =
    R"({"schema":1,"title":"t1","version":"1.2.0","created_at":"2026-01-02T03:04:05Z",)"
    R"("platform":"linux/x86_64","executable":"bin/game","args":["--fullscreen","-x"],"total_size":12,)"
    R"("download_size":9,"files":[{"path":"bin/game","size":12,"sha256":")" +
    std::string(64, 'a') + R"(","executable":true,"chunks":[{"hash":")" + std::string(64, 'b') +
    R"(","size":5,"stored_size":4,"compression":"zstd"},{"hash":")" + std::string(64, 'c') +
    R"(","size":7,"stored_size":7,"compression":"none"}]},{"path":"data\\empty.pak","size":0,"sha256":")" +
    std::string(64, 'e') + R"(","executable":false,"chunks":[]}]})";

// The temporary stream is closed at the end of its statement, so the bytes can be read as soon as
// this returns. An existing file is replaced.
void put(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct InstallRecord : ::testing::Test {
  testkit::TempDir temp;
  std::filesystem::path dir = temp / "t1";
  log::Capture capture;

  std::vector<log::Event> warnings() const {
    return capture.find("the install record is unreadable; treating the title as not installed",
                        log::target::library);
  }
};

TEST_F(InstallRecord, LayoutOfTheMetadataFolder) {
  EXPECT_EQ(install_record_path("/g/t1"), std::filesystem::path("/g/t1/.vexo/installed.json"));
  EXPECT_EQ(journal_folder("/g/t1"), std::filesystem::path("/g/t1/.vexo/journal"));
  EXPECT_EQ(staging_folder("/g/t1"), std::filesystem::path("/g/t1/.vexo/staging"));
  // SHA-256 of "bin/game" is 8d9f3ae5...; the key is its first 32 digits.
  EXPECT_EQ(path_key("bin/game").size(), 32u);
  EXPECT_EQ(path_key(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(journal_path("/g/t1", ""),
            std::filesystem::path("/g/t1/.vexo/journal/e3b0c44298fc1c149afbf4c8996fb924.json"));
  EXPECT_EQ(staging_path("/g/t1", ""),
            std::filesystem::path("/g/t1/.vexo/staging/e3b0c44298fc1c149afbf4c8996fb924"));
  // Each spelling of a file is its own key, so a journal never carries over to another spelling.
  for (const char* other : {"Bin/game", "bin\\game", "./bin/game", "bin/game "}) {
    EXPECT_NE(path_key(other), path_key("bin/game")) << other;
  }
}

TEST_F(InstallRecord, WrittenAsOneCompactLineAndReadBack) {
  // The time of writing cannot be known in advance, so the clock is read on both sides and
  // installed_at must lie between, ends included.
  const auto before = unix_now();
  write_install_record(dir, sample_manifest());
  const auto after = unix_now();

  const std::string bytes = fs::read_file(dir / ".vexo" / "installed.json");
  const auto at = bytes.find(",\"manifest\":");
  ASSERT_NE(at, std::string::npos);
  // The first 29 characters stop just before _at and the number, which the test learns only by
  // reading the record back; the later comparison of the whole text closes that gap.
  EXPECT_EQ(bytes.substr(0, 29), R"({"version":"1.2.0","installed)");
  EXPECT_EQ(bytes.substr(at), ",\"manifest\":" + sample_manifest_json + "}");
  EXPECT_EQ(bytes.find('\n'), std::string::npos);

  auto record = read_install_record(dir);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.2.0");
  EXPECT_GE(record->installed_at, before);
  EXPECT_LE(record->installed_at, after);
  EXPECT_EQ(bytes, R"({"version":"1.2.0","installed_at":)" + std::to_string(record->installed_at) +
                       ",\"manifest\":" + sample_manifest_json + "}");
  EXPECT_EQ(json::write_compact(record->manifest), sample_manifest_json);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(InstallRecord, ReplacedWholeWithNoTemporaryLeftBehind) {
  write_install_record(dir, sample_manifest());
  auto next = sample_manifest();
  next.version = "1.3.0";
  write_install_record(dir, next);
  EXPECT_EQ(read_install_record(dir)->version, "1.3.0");
  // A leftover temporary beside the record would show up as a second name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / ".vexo")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"installed.json"});
}

TEST_F(InstallRecord, WriteFailuresNameWhatFailed) {
  // A file where the install folder should be: ".vexo" cannot be created, and the reason comes alone.
  put(temp / "plain", "x");
  EXPECT_EQ(error_text([&] { write_install_record(temp / "plain", sample_manifest()); }), "Not a directory");

  // A folder in the record's place cannot be replaced by a file.
  std::filesystem::create_directories(dir / ".vexo" / "installed.json" / "x");
  EXPECT_EQ(error_text([&] { write_install_record(dir, sample_manifest()); }),
            "write " + (dir / ".vexo" / "installed.json").string() + ": Is a directory");
}

TEST_F(InstallRecord, MissingOrUnreachableRecordsAreSilentlyNotInstalled) {
  EXPECT_FALSE(read_install_record(dir));
  EXPECT_FALSE(read_install_record(temp / "no" / "such" / "folder"));
  std::filesystem::create_directories(dir / ".vexo" / "installed.json");
  EXPECT_FALSE(read_install_record(dir));
  // Root ignores permission bits: it would read the {} despite mode 0, and the missing version
  // would log a warning and fail the last check.
  if (::geteuid() != 0) {
    put(temp / "locked" / ".vexo" / "installed.json", "{}");
    ::chmod((temp / "locked" / ".vexo" / "installed.json").c_str(), 0);
    EXPECT_FALSE(read_install_record(temp / "locked"));
  }
  EXPECT_TRUE(warnings().empty());
}

// A record that is no regular file, or larger than any the launcher writes, cannot be read: not
// installed, silently and at once.
TEST_F(InstallRecord, ARecordThatIsNoRegularFileOrTooLargeIsNotInstalled) {
  const auto record = install_record_path(dir);
  for (testkit::Planted planted : testkit::every_planted) {
    SCOPED_TRACE(testkit::name_of(planted));
    testkit::plant(record, planted);
    // The time limit matters because opening something that is no regular file can block for good,
    // as a pipe without a writer does.
    EXPECT_FALSE(testkit::within_a_second(record, [&] { return read_install_record(dir); }));
  }
  write_install_record(dir, sample_manifest());
  // Shows that the record is readable first, so that only its size can explain the refusal below.
  ASSERT_TRUE(read_install_record(dir));
  // Growing the file pads it with zero bytes, to one past the limit. In the parser they would be
  // trailing characters and cause a warning, so the empty log shows that size is checked first.
  std::filesystem::resize_file(record, max_install_record_bytes + 1);
  EXPECT_FALSE(read_install_record(dir));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(InstallRecord, UnreadableContentIsNotInstalledWithAWarning) {
  struct Case {
    std::string body;
    std::string err;
  };
  // Columns count the bytes consumed on the current line: in the 1.5 case the number starts after
  // 30 characters and ends at column 33. A bad value inside the record is prefixed with its path,
  // such as manifest.files[0].size, while missing and duplicate fields are not. An array is read
  // by position, so two elements leave manifest missing and a fourth is trailing.
  for (const Case& c : std::vector<Case>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"  \n", "EOF while parsing a value at line 2 column 0"},
           {R"({"version":"1","installed_at":1.5,"manifest":{}})",
            "installed_at: invalid type: floating point `1.5`, expected i64 at line 1 column 33"},
           {R"({"version":"1","installed_at":1e3,"manifest":{}})",
            "installed_at: invalid type: floating point `1000.0`, expected i64 at line 1 column 33"},
           {R"({"version":"1","installed_at":9223372036854775808,"manifest":{}})",
            "installed_at: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
           {R"({"version":"1","installed_at":5})", "missing field `manifest` at line 1 column 32"},
           {R"({"installed_at":5,"manifest":{}})", "missing field `version` at line 1 column 32"},
           {R"({})", "missing field `version` at line 1 column 2"},
           {R"({"manifest":{},"version":"1"})", "missing field `installed_at` at line 1 column 29"},
           {R"({"version":"1","version":"2","installed_at":5,"manifest":{}})",
            "duplicate field `version` at line 1 column 25"},
           {R"(["1",5])", "missing field `manifest` at line 1 column 7"},
           {R"(["1",5,{},1])", "trailing characters at line 1 column 10"},
           {R"({"version":"1","installed_at":5,"manifest":{"files":[{"size":-1}]}})",
            "manifest.files[0].size: invalid value: integer `-1`, expected u64 at line 1 column 63"},
           {R"({"version":"1","installed_at":5,"manifest":{"args":null}})",
            "manifest.args: invalid type: null, expected a sequence at line 1 column 55"},
           {R"({"version":"1","installed_at":5,"manifest":{}} {})",
            "trailing characters at line 1 column 48"},
           {"null", "invalid type: null, expected struct Installed at line 1 column 4"},
       }) {
    // Drops the previous case's warning, so that the count of one below belongs to this body.
    capture.clear();
    put(install_record_path(dir), c.body);
    EXPECT_FALSE(read_install_record(dir)) << c.body;
    auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u) << c.body;
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].field("install_dir"), "\"" + dir.string() + "\"");
    EXPECT_EQ(lines[0].field("err"), c.err) << c.body;
  }
}

TEST_F(InstallRecord, TheWarningQuotesTheFolderOnce) {
  log::WrittenLines written(*log::Filter::parse("vexo_launcher_lib::library=warn"));
  put(install_record_path(dir), "");
  EXPECT_FALSE(read_install_record(dir));
  // Comparing the whole list also proves that a single line was written. The quotes around err are
  // added on output, since the captured field has none, while the folder is captured with its own
  // and must not gain a second pair.
  EXPECT_EQ(
      written.without_time(),
      std::vector<std::string>{" WARN vexo_launcher_lib::library: the install record is unreadable; "
                               "treating the title as not installed install_dir=\"" +
                               dir.string() + "\" err=\"EOF while parsing a value at line 1 column 0\""});
}

TEST_F(InstallRecord, AcceptedForms) {
  struct Case {
    std::string body;
    std::int64_t installed_at;
    std::string version;
  };
  // An empty manifest is enough, because its fields have defaults. Unknown fields, a different
  // field order and surrounding blanks are accepted, and so are negative times down to the
  // smallest 64-bit value. In the first case the record's own version 1 wins over the manifest's
  // other.
  for (const Case& c : std::vector<Case>{
           {R"({"version":"1","installed_at":-5,"manifest":{"version":"other"}})", -5, "1"},
           {R"({"version":"1","installed_at":-9223372036854775808,"manifest":{}})", INT64_MIN, "1"},
           {R"( {"extra":[1,{"a":null}],"manifest":{},"installed_at":7,"version":"3"} )", 7, "3"},
           {R"(["4",9,{"version":"4"}])", 9, "4"},
       }) {
    put(install_record_path(dir), c.body);
    auto record = read_install_record(dir);
    ASSERT_TRUE(record) << c.body;
    EXPECT_EQ(record->installed_at, c.installed_at);
    EXPECT_EQ(record->version, c.version);
  }
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace vexo::library
