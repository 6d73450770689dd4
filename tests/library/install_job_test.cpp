/*
 * Follows install jobs for the title t1 against a scripted service and checks what each outcome
 * leaves behind: the published "library" events, the view's status and error, the log, and the
 * entry in the job table. Where a test needs only the outcome, it runs the job to its end. The
 * cancel tests start it and pump the loop instead, since the cancel has to arrive while a reply is
 * held back. The last test also follows the journal and the staging file from a cancelled job into
 * the next install.
 */
#include "library/install_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/chunk_staging.hpp"
#include "library/install_layout.hpp"
#include "library/journal.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/library/install_rig.hpp"

namespace vexo::library {
namespace {

using testkit::InstallRig;

// A job marks its title on a library view, so one for t1 is there before each test. Its status is
// left at the default, which tests that expect no change read back as NotInstalled.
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
    // Each payload is a whole list of views, so an event adds t1's status again even when it did
    // not change. Repeats and order are kept.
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
  const async::CancelFlag first;
  const async::CancelFlag second;
  // The flag handed back is the one the add displaced, or none when the title had no job.
  EXPECT_EQ(add_job(jobs, "t1", first), async::CancelFlag::none());
  EXPECT_EQ(add_job(jobs, "t1", second), first);
  EXPECT_TRUE(has_job(jobs, "t1"));
  EXPECT_FALSE(has_job(jobs, "T1"));
  // Getting the second flag shows that the later add replaced the first instead of queueing behind
  // it. A further remove gives none.
  EXPECT_EQ(remove_job(jobs, "t1"), second);
  EXPECT_EQ(remove_job(jobs, "t1"), async::CancelFlag::none());
  EXPECT_FALSE(has_job(jobs, "t1"));
}

TEST_F(InstallJob, APointerThatCannotBeReadMarksTheTitleBroken) {
  rig.service.on("GET", "/v1/titles/t1/channels/stable",
                 vexo::testkit::Reply::json(500, R"({"message":"down"})"));
  rig.run(run_install_job(rig.library, "t1"));

  auto view = rig.view_of("t1");
  EXPECT_EQ(view.status, TitleStatus::Broken);
  EXPECT_EQ(view.error, install_failed_sentence);
  // Spelled out besides the constant, so that a change of the wording shown to the player fails
  // here.
  EXPECT_EQ(view.error,
            "The install did not finish. What was downloaded is kept, so trying again continues from here.");
  ASSERT_TRUE(view.error_detail);
  EXPECT_TRUE(view.error_detail->starts_with("read the stable channel for t1: ")) << *view.error_detail;
  // Exactly two events: one as the job starts, one as it fails.
  EXPECT_EQ(library_statuses(), (std::vector<std::string>{"working", "broken"}));
  auto failed = logs.find("install failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), view.error_detail);
  // The entry must go on failure too, or every later install of t1 would be refused as already
  // running.
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
}

TEST_F(InstallJob, ASecondJobForTheTitleIsRefusedWithoutTouchingIt) {
  {
    // An entry in the table is all that stands for the running job. The local flag ends with this
    // block, yet the entry must outlive it.
    const async::CancelFlag cancel;
    rig.run(rig.library->with_jobs([&](JobTable& jobs) { add_job(jobs, "t1", cancel); }));
  }
  rig.run(run_install_job(rig.library, "t1"));

  auto refused = logs.find("an install is already running");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("title"), "t1");
  // No event and no request: the refusal comes before the title is marked as working and before
  // the pointer is read.
  EXPECT_TRUE(rig.handle->payloads("library").empty());
  EXPECT_TRUE(rig.service.requests().empty());
  EXPECT_EQ(rig.view_of("t1").status, TitleStatus::NotInstalled);
  // The entry belongs to the first job. Had the refused one removed it on its way out, a third
  // install could start beside the first.
  EXPECT_TRUE(rig.run(is_installing(*rig.library, "t1")));
}

TEST_F(InstallJob, ACancelledJobIsNotBrokenWhateverItsError) {
  // The pointer's reply waits until the job's flag has been set, then fails.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  // The error is an ordinary 500, not a cancellation, so only the job's flag can tell that this
  // end was asked for.
  auto reply = vexo::testkit::Reply::json(500, R"({"message":"down"})");
  reply.hold = hold;
  rig.service.on("GET", "/v1/titles/t1/channels/stable", reply);
  rig.service.on("GET", "/v1/catalog",
                 vexo::testkit::Reply::json(200, R"({"schema":1,"titles":[{"id":"t1"}]})"));

  // Started, not run: the reply is released further down, so waiting here for the job's end would
  // never return.
  auto job = rig.rig.start(run_install_job(rig.library, "t1"));
  // Once the request is out, the job is in the table; an earlier cancel could find nothing to
  // cancel.
  rig.rig.pump_until([&] { return rig.service.request_count() > 0; });
  EXPECT_TRUE(rig.run(is_installing(*rig.library, "t1")));
  rig.run(cancel_job(*rig.library, "t1"));
  // Released only after the cancel is set. The other way round, the 500 could end the job as a
  // plain failure first.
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
  // No view matches "gone", so nothing is marked, but the one event still goes out.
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
  // Only the first and last status are fixed; how many events the refresh adds between them is
  // left open.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "working");
  EXPECT_EQ(statuses.back(), "ready");
  EXPECT_EQ(testkit::read_tree(rig.install_dir()).at("a.txt"), "hello");
}

// Chunks stall for good on a content server that never answers them: the cancel ends the job
// at once, aborting the transfers in flight, and leaves a journal the next install resumes from.
TEST_F(InstallJob, ACancelEndsTheJobWhileChunksStallAndTheNextInstallResumes) {
  // The file has 40 chunks of 8 KiB. The 20 answered ones plus chunks_in_flight held ones must fit
  // into those 40, or the wait for that total below would never end.
  constexpr std::uint64_t chunk = 8 * 1024;
  constexpr std::size_t answered = 20;
  testkit::TempDir source;
  testkit::put_file(source / "game.bin", testkit::noise(40 * chunk, 7));
  auto release = rig.publish(source.path(), testkit::chunked(chunk));
  const content::File& big = release.manifest.files.at(0);
  ASSERT_EQ(big.chunks.size(), 40u);

  // The first chunks are answered; every later one is held with no reply at all.
  struct Stall {
    // The service keeps the handler, and with it this state, after the test body has returned,
    // hence the shared pointer.
    std::atomic<bool> on{true};
    std::atomic<std::size_t> chunks{0};
    // Nothing sets this flag, so a reply that waits on it is never sent.
    std::shared_ptr<std::atomic<bool>> never = std::make_shared<std::atomic<bool>>(false);
  };
  auto stall = std::make_shared<Stall>();
  rig.store.serve(rig.service, "/content", [stall](const std::string& path, vexo::testkit::Reply& reply) {
    if (!path.starts_with("chunks/") || !stall->on) return;
    // The count includes the current request: the 20th chunk is still answered, the 21st is the
    // first one held.
    if (++stall->chunks > answered) reply.hold = stall->never;
  });

  auto job = rig.rig.start(run_install_job(rig.library, "t1"));
  // At this total every transfer slot is taken by a held chunk, so no further request can go out
  // and the count stays put.
  rig.rig.pump_until([&] { return stall->chunks == answered + content::chunks_in_flight; });
  ASSERT_EQ(rig.rig.client->in_flight(), content::chunks_in_flight);
  const auto cancelled_at = std::chrono::steady_clock::now();
  rig.run(cancel_job(*rig.library, "t1"));
  rig.rig.pump_until([&] { return job->finished; });
  // The held chunks never answer, so any bound well short of that shows that the cancel ended the
  // job; the ThreadSanitizer build runs several times slower and gets a wider one.
#if defined(__SANITIZE_THREAD__)
  constexpr auto cancel_bound = std::chrono::seconds(10);
#else
  constexpr auto cancel_bound = std::chrono::seconds(1);
#endif
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, cancel_bound);
  job->get();
  // The cancel aborts the held transfers rather than waiting for them; the client's driver thread
  // takes them out just after.
  rig.rig.pump_until([&] { return rig.rig.client->in_flight() == 0; });
  EXPECT_EQ(rig.rig.client->in_flight(), 0u);
  EXPECT_FALSE(rig.run(is_installing(*rig.library, "t1")));
  EXPECT_EQ(logs.find("install cancelled: install game.bin: cancelled").size(), 1u);
  EXPECT_TRUE(logs.find("install failed").empty());

  // The journal lists only chunks whose bytes are in the staging file.
  const std::set<std::uint64_t> journal = read_journal(rig.install_dir(), big);
  EXPECT_FALSE(journal.empty());
  // Chunks that had arrived but were not yet journalled at the cancel are missing from the list,
  // so it may be shorter than 20.
  EXPECT_LE(journal.size(), answered);
  const std::string staged = fs::read_file(staging_path(rig.install_dir(), big.path));
  const std::string whole = testkit::read_tree(source.path()).at("game.bin");
  // Chunk i starts at i * 8192, so chunk 3 covers bytes 24576 to 32767. Chunks outside the journal
  // promise nothing about their bytes and are not compared.
  for (std::uint64_t index : journal)
    EXPECT_EQ(staged.substr(index * chunk, chunk), whole.substr(index * chunk, chunk)) << "chunk " << index;

  // The counter is already past 20, so with the stall left on every chunk of the second install
  // would be held.
  stall->on = false;
  // The first job's requests stay in the list, so only the growth counts: a journal of 16 chunks
  // would leave 24 to fetch.
  const std::size_t before = rig.chunk_requests().size();
  rig.run(run_install_job(rig.library, "t1"));
  EXPECT_EQ(testkit::read_tree(rig.install_dir()).at("game.bin"), whole);
  EXPECT_EQ(rig.chunk_requests().size() - before, big.chunks.size() - journal.size())
      << "the second install fetched again what the journal had";
}

}  // namespace
}  // namespace vexo::library
