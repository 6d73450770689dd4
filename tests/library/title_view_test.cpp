/*
 * Fixes the exact JSON text of title views, then checks what a new library holds, the order of its
 * snapshot and how jobs are looked up. One helper builds a view with most fields left at their
 * defaults, used both for the JSON and to fill the library; another turns views into a string for
 * comparison. The library calls that need waiting are run to completion on a test loop.
 */
#include "library/title_view.hpp"
#include "library/library.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/async/runtime.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::library {
namespace {

// Starts from an empty string each time, so the result holds only the views passed in and can be
// compared whole.
std::string written(const std::vector<TitleView>& views) {
  std::string out;
  serialize_title_views(views, out);
  return out;
}

// Publisher, blurb, images, status, versions, sizes and the update switch are left untouched, so
// tests using this view also check their defaults.
TitleView never_installed(std::string id) {
  TitleView view;
  view.id = id;
  view.name = id;
  view.channel = "stable";
  view.install_dir = "/games/" + id;
  view.error = "The catalog could not be reached.";
  view.error_detail = "GET https://service.example/v1/catalog: HTTP 503";
  return view;
}

// Unset images and versions are written as null, whereas an empty publisher or blurb stays an
// empty string. No key is dropped for lack of a value, and no views at all give an empty array.
TEST(TitleViewJson, EveryKeyInOrderWithNulls) {
  EXPECT_EQ(written({}), "[]");
  EXPECT_EQ(written({never_installed("t1")}),
            R"([{"id":"t1","name":"t1","publisher":"","blurb":"","icon":null,"cover":null,"background":null,)"
            R"("channel":"stable","channels":[],"auto_update":true,"status":"not_installed",)"
            R"("installed_version":null,"latest_version":null,"install_dir":"/games/t1","installed_size":0,)"
            R"("download_size":0,"playable":false,"error":"The catalog could not be reached.",)"
            R"("error_detail":"GET https://service.example/v1/catalog: HTTP 503"}])");
}

TEST(TitleViewJson, FilledViewsAndEachStatus) {
  TitleView view;
  view.id = "tovu-blast";
  view.name = "Tovu Blast";
  view.publisher = "Vexo Games";
  // The quotes and the line break must come out escaped, as a backslash followed by a quote or the
  // letter n.
  view.blurb = "Blast \"everything\".\nTwice.";
  view.icon = "https://cdn.example/icon.png";
  view.cover = "https://cdn.example/cover.png";
  view.background = "https://cdn.example/bg.png";
  view.channel = "beta";
  view.channels = {"stable", "beta"};
  view.auto_update = false;
  view.status = TitleStatus::UpdateAvailable;
  view.installed_version = "1.0.0";
  view.latest_version = "1.1.0";
  view.install_dir = "/games/tovu-blast";
  // The largest 64-bit unsigned value. A double cannot hold it and would round it up to
  // 18446744073709551616, so the size has to be written as an integer.
  view.installed_size = 18446744073709551615u;
  view.download_size = 1048576;
  view.playable = true;
  EXPECT_EQ(
      written({view}),
      R"([{"id":"tovu-blast","name":"Tovu Blast","publisher":"Vexo Games",)"
      R"("blurb":"Blast \"everything\".\nTwice.","icon":"https://cdn.example/icon.png",)"
      R"("cover":"https://cdn.example/cover.png","background":"https://cdn.example/bg.png",)"
      R"("channel":"beta","channels":["stable","beta"],"auto_update":false,"status":"update_available",)"
      R"("installed_version":"1.0.0","latest_version":"1.1.0","install_dir":"/games/tovu-blast",)"
      R"("installed_size":18446744073709551615,"download_size":1048576,"playable":true,)"
      R"("error":null,"error_detail":null}])");

  // Pairs each status with its text in the JSON; the view filled above is reused and only its
  // status changes.
  const std::vector<std::pair<TitleStatus, std::string>> statuses = {
      {TitleStatus::NotInstalled, "not_installed"},
      {TitleStatus::Ready, "ready"},
      {TitleStatus::UpdateAvailable, "update_available"},
      {TitleStatus::Working, "working"},
      {TitleStatus::Broken, "broken"}};
  for (const auto& [status, text] : statuses) {
    view.status = status;
    // The search includes the key and both quotes, so a status word elsewhere in the text, or a
    // longer one, cannot match.
    EXPECT_NE(written({view}).find(R"("status":")" + text + R"(")"), std::string::npos) << text;
  }
}

TEST(LibraryHolder, StartsEmptyAndSnapshotsInByteOrder) {
  testkit::TestLoop loop;
  async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  auto handle = std::make_shared<testkit::RecordingSink>();
  auto config = std::make_shared<async::RwLock<config::Config>>();
  // The library receives the sink by reference and the clock through a pointer that owns nothing,
  // so the loop and the sink are declared first and outlive it.
  Library library(*handle, config, nullptr, nullptr, runtime,
                  std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &loop.clock()));
  // Compares the pointers: the library shares the caller's configuration rather than holding a
  // copy.
  EXPECT_EQ(library.config, config);
  EXPECT_TRUE(loop.run(library_snapshot(library)).empty());
  // try_read does not wait, so this also relies on the snapshot before it having released the
  // catalog.
  EXPECT_TRUE(library.catalog.try_read().value()->empty());
  EXPECT_TRUE(loop.run(library.with_jobs([](JobTable& jobs) { return jobs.empty(); })));
  EXPECT_EQ(loop.run(linked_runner(library)), nullptr);

  loop.run(library.change_titles([](TitleTable& titles) {
    // Inserted in an order that is neither sorted nor the reverse, so the sorted snapshot cannot
    // come from insertion order.
    for (std::string id : {"b", "a", "B"}) titles[id] = never_installed(id);
  }));
  std::vector<std::string> ids;
  for (const auto& view : loop.run(library_snapshot(library))) ids.push_back(view.id);
  // Upper case sorts first because bytes are compared: B is 66, a is 97 and b is 98.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));
}

// An empty table has no job for an id, and an id that differs only in case does not match.
TEST(LibraryHolder, HasJobMatchesTheExactId) {
  JobTable jobs;
  EXPECT_FALSE(has_job(jobs, "t1"));
  jobs.emplace("t1", async::CancelFlag());
  EXPECT_TRUE(has_job(jobs, "t1"));
  EXPECT_FALSE(has_job(jobs, "T1"));
}

}  // namespace
}  // namespace vexo::library
