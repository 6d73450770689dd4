// Installs that meet faults: content bases that serve broken chunks, a disk that fills up, a folder
// that refuses the file meant for it. Nothing wrong may reach the disk, and the install after the
// fault continues from what the failed one left.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "content/chunk.hpp"
#include "library/install_job.hpp"
#include "library/install_pipeline.hpp"
#include "library/journal.hpp"
#include "library/refresh.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/unwritable_folder.hpp"

namespace vexo::library {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testkit::InstallRig;
using testkit::noise;
using testkit::prose;
using testkit::put_file;
using testkit::read_tree;
using vexo::testkit::Reply;

// What a bad content base does to every chunk it is asked for.
struct Fault {
  const char* name;
  std::function<void(Reply&)> first_base;
  std::function<void(Reply&)> second_base;
};

void server_error(Reply& r) { r = Reply::text(503, "busy"); }
void truncated(Reply& r) { r.close_after = r.body.size() / 2; }
void corrupt(Reply& r) { r.body[r.body.size() / 2] ^= 0x5a; }
void too_long(Reply& r) { r.body += "and a bit more"; }
void stalled(Reply& r) { r.stall_after = r.body.size() / 2; }

const Fault faults[] = {
    {"ServerErrors", server_error, server_error},
    {"Truncated", truncated, truncated},
    {"Corrupt", corrupt, corrupt},
    {"TooLong", too_long, too_long},
    {"Stalled", stalled, stalled},
    {"Mixed", server_error, corrupt},
};

boost::asio::awaitable<void> use_the_listed_endpoints(
    std::shared_ptr<async::RwLock<config::Config>> settings) {
  auto guard = co_await settings->write();
  guard->content_base = config::builtin_content_base();
}

boost::asio::awaitable<void> use_content_base(std::shared_ptr<async::RwLock<config::Config>> settings,
                                              std::string base) {
  auto guard = co_await settings->write();
  guard->content_base = std::move(base);
}

std::vector<std::string> chunk_requests_under(const vexo::testkit::FakeService& service,
                                              const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : service.requests())
    if (r.path.starts_with(prefix + "chunks/")) out.push_back(r.path.substr(prefix.size()));
  return out;
}

// Three content bases on the service's endpoint list, in this order: two that break every chunk
// they serve, and a good one last.
struct BrokenContentBases : ::testing::TestWithParam<Fault> {
  BrokenContentBases() {
    rig.run(use_the_listed_endpoints(rig.config));
    rig.service.on(
        "GET", "/v1/content/endpoints",
        Reply::json(200, fmt::format(R"({{"endpoints":[{{"url":"{}"}},{{"url":"{}"}},{{"url":"{}"}}]}})",
                                     rig.service.url("/a"), rig.service.url("/b"), rig.service.url("/c"))));
    const Fault& fault = GetParam();
    rig.store.serve(rig.service, "/a", [fault](const std::string& path, Reply& reply) {
      if (path.starts_with("chunks/")) fault.first_base(reply);
    });
    rig.store.serve(rig.service, "/b", [fault](const std::string& path, Reply& reply) {
      if (path.starts_with("chunks/")) fault.second_base(reply);
    });
    rig.store.serve(rig.service, "/c");
    // Far above any gap of a whole transfer, even on a loaded machine.
    rig.content->stall_timeout = 2000ms;
  }

  InstallRig rig;
  testkit::TempDir sources;
  log::Capture logs;
};

TEST_P(BrokenContentBases, TheInstallCompletesFromTheGoodOneWithNoWrongByte) {
  put_file(sources / "v1/game.bin", noise(40 * 1024 + 7, 1));
  put_file(sources / "v1/data/levels.txt", prose(30 * 1024, 2));
  put_file(sources / "v1/bin/start", noise(9000, 3), true);
  auto release = rig.publish(sources / "v1", testkit::chunked(8 * 1024));

  const async::CancelFlag cancel;
  rig.run(install_release("t1", *rig.library, cancel));

  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  EXPECT_FALSE(stdfs::exists(rig.install_dir() / ".vexo/staging"));
  // Each chunk came from the good base exactly once, after the bad ones had their go.
  auto good = chunk_requests_under(rig.service, "/c/");
  std::sort(good.begin(), good.end());
  EXPECT_EQ(good, release.chunk_paths());
  EXPECT_FALSE(chunk_requests_under(rig.service, "/a/").empty());
  EXPECT_FALSE(chunk_requests_under(rig.service, "/b/").empty());
  EXPECT_FALSE(logs.find("chunk fetch failed", log::target::content).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenContentBases, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

// The job around the pipeline: what the page is shown of a failure, and the install after it.
struct FailedInstalls : ::testing::Test {
  // Publishes the release and refreshes the library, so the job's marks land on a view.
  testkit::PackedRelease publish(testkit::ReleaseOptions options = {}) {
    auto release = rig.publish(sources / "v1", std::move(options));
    rig.run(rebuild_library(rig.library));
    return release;
  }

  // Runs a whole install job and gives t1's view from the last "library" event.
  nlohmann::json install() {
    rig.run(run_install_job(rig.library, "t1"));
    const auto payloads = rig.handle->payloads("library");
    if (payloads.empty()) return {};
    for (const auto& view : nlohmann::json::parse(payloads.back()))
      if (view["id"] == "t1") return view;
    return {};
  }

  // The chunk paths of `file`, less those at the positions in `skip`.
  static std::set<std::string> chunks_of(const content::File& file,
                                         const std::set<std::uint64_t>& skip = {}) {
    std::set<std::string> out;
    for (std::uint64_t i = 0; i < file.chunks.size(); ++i)
      if (!skip.contains(i)) out.insert(content::chunk_path(file.chunks[i]));
    return out;
  }

  InstallRig rig;
  testkit::TempDir sources;
  log::Capture logs;
};

TEST_F(FailedInstalls, AFullDiskEndsBrokenWithItsReasonAndTheNextInstallContinues) {
  testkit::SmallDisk disk(rig.dir / "games", "1m");
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  put_file(sources / "v1/a.bin", noise(64 * 1024, 1));
  put_file(sources / "v1/b.bin", noise(2 * 1024 * 1024, 2));
  auto release = publish(testkit::chunked(16 * 1024));
  const auto& b = release.manifest.files.at(1);
  ASSERT_EQ(b.path, "b.bin");

  auto view = install();
  EXPECT_EQ(view["status"], "broken");
  EXPECT_EQ(view["error"], install_failed_sentence);
  const std::string detail = view["error_detail"];
  EXPECT_EQ(detail, fmt::format("install b.bin: reserve space for the file: {}", std::strerror(ENOSPC)));
  EXPECT_EQ(fs::read_file(rig.install_dir() / "a.bin"), fs::read_file(sources / "v1/a.bin"));
  // The file's room is reserved before any of its chunks is fetched: the disk's size is known at
  // once, not after the part of the download that fitted.
  const auto journal = read_journal(rig.install_dir(), b);
  EXPECT_TRUE(journal.empty());

  disk.resize("8m");
  // The second install reads from a base of its own: a request of the first one that was under way
  // at the failure may still reach the service after it ended, and must not be counted here.
  rig.store.serve(rig.service, "/second");
  rig.run(use_content_base(rig.config, rig.service.url("/second")));
  view = install();

  EXPECT_EQ(view["status"], "ready");
  EXPECT_EQ(view["error"], nullptr);
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  // a.bin stayed in place; b.bin went on from its journal.
  const auto asked = chunk_requests_under(rig.service, "/second/");
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), chunks_of(b, journal));
  EXPECT_EQ(asked.size(), b.chunks.size() - journal.size());
}

TEST_F(FailedInstalls, AFolderThatRefusesItsFileEndsBrokenWithItsReasonAndTheNextInstallContinues) {
  put_file(sources / "v1/a.bin", noise(20 * 1024, 1));
  put_file(sources / "v1/data/b.bin", noise(30 * 1024, 2));
  publish(testkit::chunked(8 * 1024));
  stdfs::create_directories(rig.install_dir() / "data");
  testkit::UnwritableFolder locked(rig.install_dir() / "data");
  if (!locked.unavailable().empty()) GTEST_SKIP() << locked.unavailable();

  auto view = install();
  EXPECT_EQ(view["status"], "broken");
  EXPECT_EQ(view["error"], install_failed_sentence);
  EXPECT_EQ(view["error_detail"], fmt::format("move data/b.bin into place at {}: {}",
                                              (rig.install_dir() / "data/b.bin").string(), locked.reason()));
  ASSERT_EQ(logs.find("install failed").size(), 1u);

  locked.unlock();
  rig.service.clear_requests();
  view = install();

  EXPECT_EQ(view["status"], "ready");
  EXPECT_EQ(read_tree(rig.install_dir()), read_tree(sources / "v1"));
  // a.bin was in place and data/b.bin complete in staging: nothing is fetched again.
  EXPECT_TRUE(rig.chunk_requests().empty());
}

}  // namespace
}  // namespace vexo::library
