#include "library/install_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"

namespace vexo::library {
namespace {

using testkit::InstallRig;

struct InstallJob : ::testing::Test {
  InstallJob() {
    TitleView view;
    view.id = "t1";
    view.name = "t1";
    view.channel = "stable";
    rig.put_view(view);
  }

  // The status and error of t1 in every "library" event so far.
  std::vector<std::string> library_statuses() const {
    std::vector<std::string> out;
    for (const auto& payload : rig.handle->payloads("library")) {
      for (const auto& view : nlohmann::json::parse(payload))
        if (view["id"] == "t1") out.push_back(view["status"]);
    }
    return out;
  }

  InstallRig rig;
  log::Capture logs;
};

TEST(JobTable, AddAndRemoveHandBackTheFlags) {
  JobTable jobs;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(add_job(jobs, "t1", first), nullptr);
  EXPECT_EQ(add_job(jobs, "t1", second), first);
  EXPECT_TRUE(has_job(jobs, "t1"));
  EXPECT_FALSE(has_job(jobs, "T1"));
  EXPECT_EQ(remove_job(jobs, "t1"), second);
  EXPECT_EQ(remove_job(jobs, "t1"), nullptr);
  EXPECT_FALSE(has_job(jobs, "t1"));
}

TEST_F(InstallJob, APointerThatCannotBeReadMarksTheTitleBroken) {
  rig.service.on("GET", "/v1/titles/t1/channels/stable",
                 vexo::testing::Reply::json(500, R"({"message":"down"})"));
  rig.run(run_install_job(rig.library, "t1"));

  auto view = rig.view_of("t1");
  EXPECT_EQ(view.status, TitleStatus::Broken);
  EXPECT_EQ(view.error, install_failed_sentence);
  EXPECT_EQ(view.error,
            "The install did not finish. What was downloaded is kept, so trying again continues from here.");
  ASSERT_TRUE(view.error_detail);
  EXPECT_TRUE(view.error_detail->starts_with("read the stable channel for t1: ")) << *view.error_detail;
  EXPECT_EQ(library_statuses(), (std::vector<std::string>{"working", "broken"}));
  auto failed = logs.find("install failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), view.error_detail);
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
}

TEST_F(InstallJob, ASecondJobForTheTitleIsRefusedWithoutTouchingIt) {
  {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto add = [&]() -> boost::asio::awaitable<void> {
      auto jobs = co_await rig.library->jobs.lock();
      add_job(*jobs, "t1", cancel);
    };
    rig.run(add());
  }
  rig.run(run_install_job(rig.library, "t1"));

  auto refused = logs.find("an install is already running");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("title"), "t1");
  EXPECT_TRUE(rig.handle->payloads("library").empty());
  EXPECT_TRUE(rig.service.requests().empty());
  EXPECT_EQ(rig.view_of("t1").status, TitleStatus::NotInstalled);
  EXPECT_TRUE(rig.run(is_installing(*rig.library, "t1")));
}

TEST_F(InstallJob, ACancelledJobIsNotBrokenWhateverItsError) {
  // The pointer's reply waits until the job's flag has been set, then fails.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  auto reply = vexo::testing::Reply::json(500, R"({"message":"down"})");
  reply.hold = hold;
  rig.service.on("GET", "/v1/titles/t1/channels/stable", reply);
  rig.service.on("GET", "/v1/catalog",
                 vexo::testing::Reply::json(200, R"({"schema":1,"titles":[{"id":"t1"}]})"));

  auto job = rig.rig.start(run_install_job(rig.library, "t1"));
  rig.rig.pump_until([&] { return rig.service.request_count() > 0; });
  EXPECT_TRUE(rig.run(is_installing(*rig.library, "t1")));
  rig.run(cancel_job(*rig.library, "t1"));
  hold->store(true);
  rig.rig.pump_until([&] { return job->finished; });

  std::vector<log::Event> cancelled;
  for (const auto& event : logs.events())
    if (event.message.starts_with("install cancelled: read the stable channel for t1: "))
      cancelled.push_back(event);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].level, log::Level::Info);
  EXPECT_EQ(cancelled[0].field("title"), "t1");
  EXPECT_TRUE(logs.find("install failed").empty());
  auto view = rig.view_of("t1");
  EXPECT_NE(view.status, TitleStatus::Broken);
  EXPECT_FALSE(view.error == install_failed_sentence);
  // The refresh after the cancel asked for the catalogue.
  bool refreshed = false;
  for (const auto& r : rig.service.requests()) refreshed |= r.path == "/v1/catalog";
  EXPECT_TRUE(refreshed);
}

TEST_F(InstallJob, CancelWithoutAJobChangesNothing) {
  rig.run(cancel_job(*rig.library, "t1"));
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
  EXPECT_TRUE(rig.handle->payloads("library").empty());
}

TEST_F(InstallJob, MarkingATitleThatIsNotThereStillPublishes) {
  rig.run(mark_title(*rig.library, "gone", TitleStatus::Broken, std::string("x"), std::string("y")));
  ASSERT_EQ(rig.handle->payloads("library").size(), 1u);
  EXPECT_EQ(rig.view_of("t1").status, TitleStatus::NotInstalled);
}

TEST_F(InstallJob, ASuccessfulJobRefreshesTheLibrary) {
  testkit::TempDir source;
  testkit::put_file(source / "a.txt", "hello");
  rig.publish(source.path());
  rig.run(run_install_job(rig.library, "t1"));
  auto statuses = library_statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "working");
  EXPECT_EQ(statuses.back(), "ready");
  EXPECT_EQ(testkit::read_tree(rig.install_dir()).at("a.txt"), "hello");
}

}  // namespace
}  // namespace vexo::library
