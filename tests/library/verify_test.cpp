// The verify job in this process, for the checks whose outcome is decided before any repair: paths,
// unreadable files, an empty release, a job already running, and what stays on disk.
#include "library/verify.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/install_job.hpp"
#include "library/install_record.hpp"
#include "support/crypto.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using testkit::InstallRig;
using testkit::put_file;

content::File file_of(std::string path, const std::string& bytes) {
  content::File file;
  file.path = std::move(path);
  file.size = bytes.size();
  file.sha256 = crypto::sha256_hex(bytes);
  return file;
}

struct VerifyJob : ::testing::Test {
  VerifyJob() {
    TitleView view;
    view.id = "t1";
    view.name = "t1";
    view.channel = "stable";
    rig.put_view(view);
  }

  // Writes the files (path, bytes) into the install folder and a record whose manifest lists `files`.
  void install(const std::vector<content::File>& files,
               const std::vector<std::pair<std::string, std::string>>& disk) {
    content::Manifest manifest;
    manifest.schema = 1;
    manifest.version = "1.0.0";
    manifest.files = files;
    for (const auto& [path, bytes] : disk) put_file(dir / path, bytes);
    write_install_record(dir, manifest);
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& payload : rig.handle->payloads("library"))
      for (const auto& view : nlohmann::json::parse(payload))
        if (view["id"] == "t1") out.push_back(view["status"]);
    return out;
  }
  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& payload : rig.handle->payloads("progress"))
      out.push_back(nlohmann::json::parse(payload));
    return out;
  }

  InstallRig rig;
  log::Capture logs;
  stdfs::path dir = rig.install_dir();
};

TEST_F(VerifyJob, ChecksThatCannotBeCarriedOutMarkTheTitleBroken) {
  const std::string a = "first file";
  struct Case {
    const char* name;
    std::vector<content::File> files;
    std::string detail;  // "{dir}" stands for the install folder
  };
  content::File dotdot = file_of("../outside", a);
  content::File empty = file_of("", a);
  const std::vector<Case> cases = {
      {"a path leaving the folder",
       {file_of("a.txt", a), dotdot, file_of("b.txt", "b")},
       "the manifest names ../outside, which is outside the install directory"},
      {"an empty path", {empty}, "the manifest contains a file with no path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.files, {{"a.txt", a}, {"b.txt", "b"}});
    rig.run(verify_install(rig.library, "t1"));
    auto view = rig.view_of("t1");
    EXPECT_EQ(view.status, TitleStatus::Broken);
    EXPECT_EQ(view.error, "The files could not be checked.");
    EXPECT_EQ(view.error_detail, c.detail);
    // Nothing failed a check, so the tree and its record stand.
    EXPECT_TRUE(read_install_record(dir));
    EXPECT_EQ(fs::read_file(dir / "a.txt"), a);
    EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
  }
  EXPECT_TRUE(logs.find("verify found files that do not match; repairing").empty());
}

TEST_F(VerifyJob, AFileThatCannotBeReadEndsTheCheckWithTheSystemsReason) {
  // A folder of the size the manifest gives opens but cannot be read.
  stdfs::create_directories(dir / "sub");
  content::File sub;
  sub.path = "sub";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
  sub.size = static_cast<std::uint64_t>(st.st_size);
  sub.sha256 = std::string(64, '0');
  install({sub, file_of("after.txt", "x")}, {});
  rig.run(verify_install(rig.library, "t1"));
  auto view = rig.view_of("t1");
  EXPECT_EQ(view.status, TitleStatus::Broken);
  EXPECT_EQ(view.error_detail, "Is a directory");
  EXPECT_TRUE(read_install_record(dir));
}

TEST_F(VerifyJob, AStopAfterADeletedFileTakesTheRecordToo) {
  // The second path is refused after the first file failed and was deleted: the record must not
  // keep naming a tree that has lost a file.
  install({file_of("a.txt", "right"), file_of("../x", "x")}, {{"a.txt", "wrong"}});
  rig.run(verify_install(rig.library, "t1"));
  auto view = rig.view_of("t1");
  EXPECT_EQ(view.status, TitleStatus::Broken);
  EXPECT_EQ(view.error_detail, "the manifest names ../x, which is outside the install directory");
  EXPECT_FALSE(stdfs::exists(dir / "a.txt"));
  EXPECT_FALSE(stdfs::exists(dir / ".vexo/installed.json"));
  EXPECT_FALSE(read_install_record(dir));
}

TEST_F(VerifyJob, PathsAreCheckedInsideTheFolderWhateverTheirSeparators) {
  install({file_of("./data/a.txt", "a"), file_of("data\\b.txt", "b")},
          {{"data/a.txt", "a"}, {"data/b.txt", "b"}});
  rig.run(verify_install(rig.library, "t1"));
  // Everything matched: the refresh ran (its catalogue is not served, so its error is dropped).
  EXPECT_TRUE(logs.find("verify found files that do not match; repairing").empty());
  EXPECT_EQ(statuses().front(), "working");
  EXPECT_TRUE(read_install_record(dir));
  EXPECT_NE(rig.view_of("t1").status, TitleStatus::Broken);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["files_total"], 2);
  EXPECT_EQ(events.front()["total_bytes"], 2);
}

TEST_F(VerifyJob, AReleaseWithoutFilesSendsOneProgressWithEveryNumberZero) {
  install({}, {});
  rig.run(verify_install(rig.library, "t1"));
  auto events = progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            nlohmann::json::parse(R"({"title":"t1","phase":"verifying","done_bytes":0,"total_bytes":0,)"
                                  R"("files_done":0,"files_total":0,"current":"","bytes_per_second":0,)"
                                  R"("reused_bytes":0})"));
}

TEST_F(VerifyJob, ATitleWithAJobIsLeftAloneWithoutAWord) {
  install({file_of("a.txt", "right")}, {{"a.txt", "wrong"}});
  const async::CancelFlag other;
  rig.run(rig.library->with_jobs([&](JobTable& jobs) { add_job(jobs, "t1", other); }));
  rig.run(verify_install(rig.library, "t1"));
  EXPECT_TRUE(rig.handle->sent().empty());
  EXPECT_TRUE(logs.events().empty());
  EXPECT_EQ(fs::read_file(dir / "a.txt"), "wrong");
  EXPECT_TRUE(read_install_record(dir));
}

TEST(RemoveFileAt, HandsBackTheSystemsError) {
  testkit::TempDir temp;
  put_file(temp / "f", "x");
  EXPECT_FALSE(remove_file_at(temp / "f"));
  EXPECT_FALSE(stdfs::exists(temp / "f"));
  auto failure = remove_file_at(temp / "f");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "No such file or directory");
}

}  // namespace
}  // namespace vexo::library
