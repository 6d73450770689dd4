/*
 * Runs the updater against a fake HTTP service through its three stages: check() reads the feed,
 * download() fetches and verifies the installer, and install() starts it and ends the process. The
 * fixture signs with a key pair made for the suite and gives the updater its public half, so
 * signatures are checked for real. The same 3000 installer bytes are served, signed and compared
 * throughout, and failures are compared by their error text where it is known.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/fs.hpp"
#include "support/http/client.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::shell {
namespace {

vexo::testkit::Reply ok_reply(std::string body) {
  vexo::testkit::Reply reply;
  reply.body = std::move(body);
  return reply;
}

using testkit::run_alone;
using vexo::testkit::FakeService;
using vexo::testkit::Reply;

// What one call of the download's progress callback reported: the length of that piece and the
// whole size, if known.
struct Piece {
  std::uint64_t length;
  std::optional<std::uint64_t> total;
  bool operator==(const Piece&) const = default;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // One signer serves the whole suite, so its key pair is made once; TearDownTestSuite() deletes
  // it.
  static void SetUpTestSuite() { signer_ = new testkit::MinisignSigner(); }
  static void TearDownTestSuite() { delete signer_; }

  // The current version is fixed at 26.815.83, which the feeds in the tests are measured against.
  // A smaller cap lets a test pass the size limit with few bytes.
  Updater updater(std::uint64_t cap = installer_size_cap) {
    return Updater::make({service_.url("/launcher-updates/latest.json"), signer_->public_key(), "passive"},
                         client_, "26.815.83", cap);
  }

  // Signs installer_ anew and points the entry at /installer on the same service. A later call
  // replaces the reply, which the loop over versions needs.
  void serve_feed(const std::string& version) {
    service_.on("GET", "/launcher-updates/latest.json",
                Reply::json(200, R"({"version":")" + version +
                                     R"(","notes":"n","platforms":{"linux-x86_64":{"url":")" +
                                     service_.url("/installer") + R"(","signature":")" +
                                     signer_->sign(installer_) + R"("}}})"));
  }

  // Builds a record directly, so the download and install tests need no feed and can pass a
  // signature that does not fit.
  UpdateRecord record(std::string signature) {
    return UpdateRecord{.version = *parse_semver("27.0.0"),
                        .current_version = "26.815.83",
                        .url = service_.url("/installer"),
                        .signature = std::move(signature)};
  }

  // run_alone() drives the download to its end before the pieces are read, so the callback may
  // hold a reference to the local list.
  std::pair<std::string, std::vector<Piece>> download(const Updater& u, const UpdateRecord& r) {
    std::vector<Piece> pieces;
    auto bytes = run_alone(u.download(r, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
      pieces.push_back({n, total});
    }));
    return {bytes, pieces};
  }

  static testkit::MinisignSigner* signer_;
  FakeService service_;
  std::shared_ptr<http::Client> client_ = std::make_shared<http::Client>(
      http::ClientOptions{.user_agent = "t", .timeout = {}, .connect_timeout = {}});
  std::string installer_ = std::string(3000, 'i');
};

testkit::MinisignSigner* UpdaterTest::signer_ = nullptr;

// Each throwing call has one bad setting: the key, the install mode, and a current version that is
// not a full one.
TEST_F(UpdaterTest, RefusesSettingsItCannotUse) {
  EXPECT_THROW(Updater::make({"http://x", "bad", "passive"}, client_, "26.815.83"), Error);
  EXPECT_THROW(Updater::make({"http://x", signer_->public_key(), "loud"}, client_, "26.815.83"), Error);
  EXPECT_THROW(Updater::make({"http://x", signer_->public_key(), "passive"}, client_, "26"), Error);
  EXPECT_EQ(updater().installer_args(), std::vector<std::string>{"--passive"});
}

TEST_F(UpdaterTest, ChecksTheFeedForANewerRelease) {
  serve_feed("v27.0.0");
  auto found = run_alone(updater().check());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version.text(), "27.0.0");
  EXPECT_EQ(found->current_version, "26.815.83");
  EXPECT_EQ(found->notes, "n");
  EXPECT_EQ(found->url, service_.url("/installer"));
  auto requests = service_.requests();
  // One request shows that check() reads the feed and does not fetch the installer yet.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdaterTest, FindsNothingInAnOlderSameOrEmptyFeed) {
  // The third is a pre-release of the current version and so ranks below it.
  for (const char* version : {"26.815.83", "26.815.82", "26.815.83-rc.1", "1.0.0"}) {
    serve_feed(version);
    EXPECT_FALSE(run_alone(updater().check())) << version;
  }
  // A 204 answer has no body and means no update, so it must not be parsed as a feed.
  service_.on("GET", "/launcher-updates/latest.json", Reply::text(204, ""));
  EXPECT_FALSE(run_alone(updater().check()));
}

TEST_F(UpdaterTest, FailsWhenTheFeedCannotBeRead) {
  service_.on("GET", "/launcher-updates/latest.json", Reply::text(500, "down"));
  EXPECT_EQ(testkit::failure_of(updater().check()).text(),
            "the update feed answered with status: 500 Internal Server Error");
  service_.on(
      "GET", "/launcher-updates/latest.json",
      Reply::json(200, R"({"version":"27.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"));
  EXPECT_EQ(testkit::failure_of(updater().check()).text(), "the update feed has no entry for linux-x86_64");
}

TEST_F(UpdaterTest, DownloadsPieceByPieceAndVerifies) {
  auto reply = ok_reply(installer_);
  // The service sends 1000 bytes at a time, but the network may join or split them. The test
  // therefore adds the lengths up and does not expect three pieces.
  reply.piece_size = 1000;
  service_.on("GET", "/installer", reply);
  auto [bytes, pieces] = download(updater(), record(signer_->sign(installer_)));
  EXPECT_EQ(bytes, installer_);
  std::uint64_t sum = 0;
  for (const auto& piece : pieces) {
    sum += piece.length;
    EXPECT_EQ(piece.total, 3000u);
  }
  EXPECT_EQ(sum, 3000u);
  EXPECT_GE(pieces.size(), 1u);
  EXPECT_EQ(service_.requests().back().header("Accept"), "application/octet-stream");
}

TEST_F(UpdaterTest, ChunkedBodyHasNoTotal) {
  auto reply = ok_reply(installer_);
  reply.piece_size = 700;
  // A chunked reply carries no Content-Length, so the whole size is unknown and must not be
  // reported.
  reply.chunked = true;
  service_.on("GET", "/installer", reply);
  auto [bytes, pieces] = download(updater(), record(signer_->sign(installer_, true)));
  EXPECT_EQ(bytes, installer_);
  ASSERT_FALSE(pieces.empty());
  for (const auto& piece : pieces) EXPECT_FALSE(piece.total);
}

TEST_F(UpdaterTest, DownloadFailures) {
  const auto good = signer_->sign(installer_);
  auto truncated = ok_reply(installer_);
  // The connection ends after 1000 of the 3000 bytes.
  truncated.close_after = 1000;
  struct Case {
    const char* name;
    Reply reply;
    std::string signature;
    std::uint64_t cap;
    std::string error;
  };
  // A cap of 2999 is one byte below the installer's size and so tests the exact limit. The third
  // body is one byte longer than what was signed.
  const Case cases[] = {
      {"missing", Reply::text(404, "no"), good, installer_size_cap,
       "Download request failed with status: 404 Not Found"},
      {"larger than the cap", ok_reply(installer_), good, 2999,
       "download the installer from " + service_.url("/installer") +
           ": the installer is larger than 2999 bytes"},
      {"bad signature", ok_reply(installer_ + "x"), good, installer_size_cap,
       "verify the installer's signature: the signature does not match the file"},
  };
  for (const auto& c : cases) {
    service_.on("GET", "/installer", c.reply);
    EXPECT_EQ(testkit::error_text([&] { download(updater(c.cap), record(c.signature)); }), c.error) << c.name;
  }
  service_.on("GET", "/installer", truncated);
  // The wording depends on how the connection breaks, so the test asks only for some error.
  EXPECT_NE(testkit::error_text([&] { download(updater(), record(good)); }), "(no error)");
}

TEST_F(UpdaterTest, ChunkedBodyPastTheCapStopsWhileItStreams) {
  auto reply = ok_reply(installer_);
  reply.piece_size = 1000;
  reply.chunked = true;
  service_.on("GET", "/installer", reply);
  std::vector<Piece> pieces;
  // With no size announced, the cap has to be applied to the bytes as they come. If pieces arrive
  // as sent, the first 1000 fit, and the second would make 2000, above 1500.
  auto error = testkit::error_text([&] {
    run_alone(updater(1500).download(record(signer_->sign(installer_)),
                                     [&](std::uint64_t n, std::optional<std::uint64_t> t) {
                                       pieces.push_back({n, t});
                                     }));
  });
  EXPECT_NE(error.find("the installer is larger than 1500 bytes"), std::string::npos) << error;
  std::uint64_t sum = 0;
  for (const auto& piece : pieces) sum += piece.length;
  // The piece that would pass the cap must not be reported as progress.
  EXPECT_LE(sum, 1500u);
}

// The installer runs detached from a private folder with the install mode's flag, and the launcher
// ends with exit code 0.
TEST_F(UpdaterTest, InstallStartsTheInstallerAndExits) {
  testkit::TempDir temp;
  const auto report = temp / "report";
  // The script writes its arguments, its own mode and its folder's mode to a .part file and
  // renames that at the end, so the report is complete once it exists.
  const std::string script =
      "#!/bin/sh\n{ echo \"$@\"; stat -c %a \"$0\"; stat -c %a \"$(dirname \"$0\")\"; } > " +
      report.string() + ".part && mv " + report.string() + ".part " + report.string() + "\n";
  auto u = updater();
  // The signature covers the script, as install() verifies the bytes it is given again.
  auto r = record(signer_->sign(script));
  // With no runtime folder and TMPDIR set to temp, temporary files land where the test can remove
  // them.
  test_support::ScopedEnv env("TMPDIR", temp.path().c_str());
  test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  // install() ends the process, so GoogleTest runs it in a child process and checks that one's
  // exit code.
  EXPECT_EXIT(u.install(r, script), ::testing::ExitedWithCode(0), "");
  // The installer is detached and cannot be waited for, so the test looks for its report every 10
  // ms, up to 3000 times or about 30 seconds.
  for (int i = 0; i < 3000 && !std::filesystem::exists(report); ++i) usleep(10000);
  // Mode 700 for both the file and its folder: no other user can read or replace the installer.
  EXPECT_EQ(fs::read_file(report), "--passive\n700\n700\n");
}

TEST_F(UpdaterTest, InstallRefusesBytesThatAreNotTheRecordsInstaller) {
  testkit::TempDir temp;
  test_support::ScopedEnv env("TMPDIR", temp.path().c_str());
  test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto error = testkit::error_text([&] { updater().install(record(signer_->sign("a")), "b"); });
  EXPECT_EQ(error, "verify the installer's signature: the signature does not match the file");
  // The signature is checked before anything is written, so a refused installer leaves no file or
  // folder behind.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace vexo::shell
