/*
 * Runs library refreshes against a scripted service and install folders on disk, then checks the
 * title table, the published events and the log. A test sets the service's replies, installs
 * releases, runs rebuild_library and reads the table back through library_snapshot. With a
 * readable catalogue, a title's status comes from its install record, its channel's release and
 * the job table. Without one the refresh fails, yet titles already known or found on disk stay
 * listed. A replacement readdir can break one directory entry on demand, and RefreshRaces holds
 * back a reply so that other work runs in the middle of a refresh.
 */
#include "library/refresh.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/library.hpp"
#include "support/log.hpp"
#include "tests/library/library_rig.hpp"
#include "tests/support/error_of.hpp"

// The system's readdir, except that once a folder is armed its first entry fails with EIO and is
// lost, as a damaged entry of a real folder is. Every other listing passes straight through.
namespace readdir_fault {

// Atomic because readdir looks at it before taking the mutex. The folder's identity and the lost
// name are touched only under the mutex.
std::atomic<bool> armed = false;
std::mutex mutex;
struct stat folder_stat {};
std::string lost;

// A failed ASSERT returns from this function alone, so the caller goes on. Setting armed last
// means the fault is not switched on with a folder_stat that was not filled in.
void arm(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex);
  ASSERT_EQ(::stat(folder.c_str(), &folder_stat), 0);
  lost.clear();
  armed = true;
}

std::string lost_entry() {
  std::lock_guard lock(mutex);
  return lost;
}

}  // namespace readdir_fault

// Carries the C name and linkage of the system's function, so the dynamic linker binds calls to
// this one first. RTLD_NEXT then finds the definition that comes after it, which does the real
// reading; a plain call to readdir here would recurse.
extern "C" dirent* readdir(DIR* dir) {
  using Real = dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  // The end of a listing and the two dot entries pass through, so the fault falls on an entry with
  // a name of its own. Testing armed here spares other listings the lock.
  if (entry == nullptr || !readdir_fault::armed || std::strcmp(entry->d_name, ".") == 0 ||
      std::strcmp(entry->d_name, "..") == 0)
    return entry;
  std::lock_guard lock(readdir_fault::mutex);
  struct stat st {};
  // armed is tested again under the lock, since another thread may have used up the fault in
  // between. Device and inode identify the folder however its path was spelled when it was opened.
  if (!readdir_fault::armed || ::fstat(::dirfd(dir), &st) != 0 ||
      st.st_dev != readdir_fault::folder_stat.st_dev || st.st_ino != readdir_fault::folder_stat.st_ino)
    return entry;
  // Disarming limits the fault to one entry. The real call has already moved past it, so the next
  // call yields the following entry. A null result with errno set means an error to the caller;
  // with errno unchanged it would mean the end of the folder.
  readdir_fault::armed = false;
  readdir_fault::lost = entry->d_name;
  errno = EIO;
  return nullptr;
}

namespace vexo::library {
namespace {

using testkit::error_text;
using testkit::LibraryRig;
using vexo::testkit::Reply;

struct Refresh : ::testing::Test {
  void refresh() { rig.run(rebuild_library(rig.library)); }
  std::string refresh_failure() {
    return error_text([&] { refresh(); });
  }
  // Keyed by id, so the order of the snapshot is lost; ids() keeps it. Looking up a missing id
  // with [] would add a default view, which is why tests check the size first where a title could
  // be absent.
  std::map<std::string, TitleView> table() {
    std::map<std::string, TitleView> out;
    for (auto& view : rig.run(library_snapshot(*rig.library))) out.emplace(view.id, view);
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& view : rig.run(library_snapshot(*rig.library))) out.push_back(view.id);
    return out;
  }
  // Empties the service's record as it reads, so a second call gives just the requests made since
  // the first.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : rig.service.requests()) out.push_back(r.path);
    rig.service.clear_requests();
    return out;
  }
  // Writes false for the given ids and leaves the rest alone; a title with no entry shows
  // auto_update as true.
  void no_auto_updates(std::initializer_list<std::string> ids) {
    rig.set_config([&](config::Config& c) {
      for (const auto& id : ids) c.game_auto_update[id] = false;
    });
  }

  LibraryRig rig;
  log::Capture capture;
};

TEST_F(Refresh, AnEmptyCatalogueEmptiesTheLibrary) {
  // A catalogue with no list of titles counts as an empty one, not as a failure, and an event is
  // still published.
  rig.serve_catalog("{}");
  refresh();
  EXPECT_TRUE(table().empty());
  EXPECT_EQ(rig.library_events(), std::vector<std::string>{"[]"});
}

TEST_F(Refresh, StatusFromTheRecordAndTheChannelsVersion) {
  rig.serve_catalog(R"({"schema":1,"titles":[{"id":"fresh","name":"Fresh"},{"id":"same"},{"id":"older"},)"
                    R"({"id":"bigger"}]})");
  no_auto_updates({"older", "bigger"});
  rig.serve_release("fresh", "stable", LibraryRig::release("1.2.0", 100, 60));
  rig.serve_release("same", "stable", LibraryRig::release("1.2.0", 100, 60));
  rig.serve_release("older", "stable", LibraryRig::release("1.10.0", 100, 60));
  rig.serve_release("bigger", "stable", LibraryRig::release("2", 100, 60));
  rig.install("same", LibraryRig::release("1.2.0", 90));
  rig.install("older", LibraryRig::release("1.2.0", 90));
  rig.install("bigger", LibraryRig::release("1", 500));

  refresh();
  auto views = table();
  ASSERT_EQ(views.size(), 4u);

  const TitleView& fresh = views["fresh"];
  EXPECT_EQ(fresh.name, "Fresh");
  EXPECT_EQ(fresh.status, TitleStatus::NotInstalled);
  EXPECT_EQ(fresh.installed_version, std::nullopt);
  EXPECT_EQ(fresh.latest_version, "1.2.0");
  // With nothing installed, the size is that of the release on offer. For same, further down, the
  // record says 90 and the release 100, and the larger is shown.
  EXPECT_EQ(fresh.installed_size, 100u);
  EXPECT_EQ(fresh.download_size, 60u);
  EXPECT_FALSE(fresh.playable);
  EXPECT_EQ(fresh.install_dir, rig.install_dir("fresh").string());
  EXPECT_EQ(fresh.error, std::nullopt);

  EXPECT_EQ(views["same"].status, TitleStatus::Ready);
  EXPECT_EQ(views["same"].installed_version, "1.2.0");
  EXPECT_TRUE(views["same"].playable);
  EXPECT_EQ(views["same"].installed_size, 100u);
  // Versions are texts: any difference is an update, whichever way it goes.
  EXPECT_EQ(views["older"].status, TitleStatus::UpdateAvailable);
  // Sorted as text, 1.10.0 comes before 1.2.0, so a comparison by order would take this release
  // for an older one and miss the update.
  EXPECT_EQ(views["older"].latest_version, "1.10.0");
  EXPECT_EQ(views["older"].auto_update, false);
  // The installed release's size counts when it is the larger one.
  EXPECT_EQ(views["bigger"].status, TitleStatus::UpdateAvailable);
  EXPECT_EQ(views["bigger"].installed_size, 500u);
  EXPECT_EQ(views["bigger"].download_size, 60u);
  EXPECT_EQ(rig.library_events().size(), 1u);
}

TEST_F(Refresh, PointerAndManifestFailuresStayWithTheirTitle) {
  rig.serve_catalog(
      R"({"titles":[{"id":"unreleased"},{"id":"installed"},{"id":"garbled"},{"id":"nomanifest"},)"
      R"({"id":"named","name":"Named Game"}]})");
  no_auto_updates({"nomanifest"});
  // Both 404 replies mean that nothing is released. The bare one gets a standard wording in
  // error_detail, while a message in a JSON body is used in its place.
  rig.serve_pointer("unreleased", "stable", Reply::text(404, ""));
  rig.serve_pointer("installed", "stable", Reply::json(404, R"({"message":"no release here"})"));
  rig.install("installed", LibraryRig::release("1.0"));
  // Names a version but no manifest, so the reply is well-formed JSON and still not a usable
  // pointer.
  rig.serve_pointer("garbled", "stable", Reply::json(200, R"({"version":"1"})"));
  rig.serve_pointer("nomanifest", "stable",
                    Reply::json(200, R"({"title":"nomanifest","version":"3.0","manifest":"gone.json"})"));
  rig.install("nomanifest", LibraryRig::release("2.0", 40));
  rig.serve_pointer("named", "stable", Reply::json(200, R"({"version":"3.0","manifest":"gone.json"})"));

  refresh();
  auto views = table();
  ASSERT_EQ(views.size(), 5u);

  EXPECT_EQ(views["unreleased"].status, TitleStatus::NotInstalled);
  EXPECT_EQ(views["unreleased"].error, "Nothing has been released on stable yet.");
  EXPECT_EQ(views["unreleased"].error_detail, "nothing has been published on stable is not in the bucket");
  EXPECT_EQ(views["unreleased"].latest_version, std::nullopt);

  EXPECT_EQ(views["installed"].status, TitleStatus::Ready);
  EXPECT_EQ(views["installed"].error, "Nothing has been released on stable yet.");
  EXPECT_EQ(views["installed"].error_detail, "no release here is not in the bucket");
  EXPECT_EQ(views["installed"].latest_version, std::nullopt);

  EXPECT_EQ(views["garbled"].status, TitleStatus::NotInstalled);
  EXPECT_EQ(views["garbled"].error, "The stable channel could not be read.");
  EXPECT_EQ(views["garbled"].error_detail, "the stable channel for garbled does not name a release");

  const TitleView& nomanifest = views["nomanifest"];
  // The pointer was read before the manifest failed, so 3.0 is known and differs from the
  // installed 2.0. The sizes would have come from the missing manifest: the installed one falls
  // back to the record's 40 and the download to 0.
  EXPECT_EQ(nomanifest.status, TitleStatus::UpdateAvailable);
  EXPECT_EQ(nomanifest.latest_version, "3.0");
  EXPECT_EQ(nomanifest.error, "The stable release of nomanifest could not be read.");
  EXPECT_EQ(nomanifest.error_detail, "read the manifest for nomanifest 3.0: " +
                                         rig.service.url("/content/gone.json") + " is not in the bucket");
  EXPECT_EQ(nomanifest.installed_size, 40u);
  EXPECT_EQ(nomanifest.download_size, 0u);

  // The message uses the title's name where the catalogue gives one; nomanifest has none and
  // appears by its id.
  EXPECT_EQ(views["named"].error, "The stable release of Named Game could not be read.");
}

TEST_F(Refresh, APointerNowhereToBeFoundIsNothingReleased) {
  // The service does not know the title, and the content network has neither pointer file.
  rig.serve_catalog(R"({"titles":[{"id":"t1"}]})");
  // Unlike the 404 replies in the test above, this error code sends the lookup on to the content
  // network. The detail therefore starts with the step that failed there, not with a message from
  // the service.
  rig.serve_pointer("t1", "stable", Reply::json(404, R"({"error":"unknown_title"})"));
  refresh();
  const TitleView view = table()["t1"];
  EXPECT_EQ(view.error, "Nothing has been released on stable yet.");
  ASSERT_TRUE(view.error_detail);
  EXPECT_EQ(view.error_detail->rfind("read the stable channel for t1: ", 0), 0u) << *view.error_detail;
  EXPECT_NE(view.error_detail->find("is not in the bucket"), std::string::npos) << *view.error_detail;
}

TEST_F(Refresh, ChannelChoiceAndItsFallback) {
  rig.serve_catalog(R"({"titles":[{"id":"offered","channels":["stable","qa"]},{"id":"plain"},)"
                    R"({"id":"kept","channels":["qa","beta"]},{"id":"own","channels":[]}]})");
  // A configured channel is followed if the title's list contains it, as for kept, or if the list
  // is empty, as for own, where it becomes the one channel shown. For offered, beta is not in the
  // list, so the first entry, stable, is used. plain has neither a list nor a setting and gets
  // stable.
  rig.set_config([](config::Config& c) {
    c.channels["offered"] = "beta";
    c.channels["kept"] = "beta";
    c.channels["own"] = "nightly";
  });
  refresh();
  auto views = table();
  EXPECT_EQ(views["offered"].channel, "stable");
  EXPECT_EQ(views["offered"].channels, (std::vector<std::string>{"stable", "qa"}));
  EXPECT_EQ(views["plain"].channel, "stable");
  EXPECT_EQ(views["plain"].channels, std::vector<std::string>{"stable"});
  EXPECT_EQ(views["kept"].channel, "beta");
  EXPECT_EQ(views["own"].channel, "nightly");
  EXPECT_EQ(views["own"].channels, std::vector<std::string>{"nightly"});

  auto lines = capture.find(
      "this account is not offered the configured channel; following the first one it is offered",
      log::target::library);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].field("title"), "offered");
  EXPECT_EQ(lines[0].field("configured"), "beta");
  EXPECT_EQ(lines[0].field("fallback"), "stable");
  // The configuration keeps the player's choice.
  EXPECT_EQ((*rig.config->try_read())->channels.at("offered"), "beta");

  // Each title's pointer was asked for on its chosen channel.
  std::vector<std::string> pointers;
  for (const auto& path : asked()) {
    if (path.rfind("/v1/titles/", 0) == 0) pointers.push_back(path);
  }
  // The comparison is ordered, so it also checks that pointers are asked for in the order of the
  // catalogue.
  EXPECT_EQ(pointers, (std::vector<std::string>{
                          "/v1/titles/offered/channels/stable", "/v1/titles/plain/channels/stable",
                          "/v1/titles/kept/channels/beta", "/v1/titles/own/channels/nightly"}));
}

TEST_F(Refresh, AnEmptyChannelNameEndsNothing) {
  // a takes the empty name from its list and b from the configuration. The failure stays with each
  // title as an error, with a double space where the name would stand, and the refresh itself
  // succeeds.
  rig.serve_catalog(R"({"titles":[{"id":"a","channels":[""]},{"id":"b"}]})");
  rig.set_config([](config::Config& c) { c.channels["b"] = ""; });
  refresh();
  auto views = table();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views["a"].channel, "");
  EXPECT_EQ(views["a"].error, "The  channel could not be read.");
  EXPECT_EQ(views["b"].channels, std::vector<std::string>{""});
  EXPECT_EQ(views["b"].error, "The  channel could not be read.");
}

TEST_F(Refresh, IdsThatCannotNameAFolderAreLeftOutAndTheLaterTwinWins) {
  rig.serve_catalog(R"({"titles":[{"id":""},{"id":".."},{"id":"a/b"},{"id":"c:d"},{"id":"x\u0000y"},)"
                    R"({"id":"t1","name":"First"},{"id":"."},{"id":"t1","name":"Second"}]})");
  refresh();
  EXPECT_EQ(ids(), std::vector<std::string>{"t1"});
  EXPECT_EQ(table()["t1"].name, "Second");
  std::vector<std::string> left_out;
  for (const auto& e : capture.find("left out a title whose id cannot name a folder", log::target::library)) {
    EXPECT_EQ(e.level, log::Level::Warn);
    left_out.push_back(*e.field("title"));
  }
  // The empty id is left out as well, but without a warning, so five of the six unusable ids
  // appear. Ids are logged in quotes with the NUL escaped, which keeps it visible in the text.
  EXPECT_EQ(left_out, (std::vector<std::string>{R"("..")", R"("a/b")", R"("c:d")", R"("x\0y")", R"(".")"}));
  // Nothing was asked for the ids left out.
  for (const auto& path : asked())
    EXPECT_TRUE(path == "/v1/catalog" || path.find("/t1/") != std::string::npos) << path;
}

TEST_F(Refresh, NamesAndPictures) {
  rig.serve_catalog(
      R"({"titles":[{"id":"t1","publisher":"Vexo","blurb":"Go.","icon":"img/i.png",)"
      R"("cover":"https://cdn.test/c.png","background":"  "},{"id":"t2","icon":" img/x.png","cover":"\u2003"}]})");
  refresh();
  auto views = table();
  EXPECT_EQ(views["t1"].name, "t1");
  EXPECT_EQ(views["t1"].publisher, "Vexo");
  EXPECT_EQ(views["t1"].blurb, "Go.");
  EXPECT_EQ(views["t1"].icon, rig.service.url("/content/img/i.png"));
  EXPECT_EQ(views["t1"].cover, "https://cdn.test/c.png");
  EXPECT_EQ(views["t1"].background, std::nullopt);
  EXPECT_EQ(views["t2"].icon, rig.service.url("/content/ img/x.png"));
  EXPECT_EQ(views["t2"].cover, std::nullopt);
  EXPECT_EQ(views["t2"].background, std::nullopt);
}

TEST_F(Refresh, ATitleWithAJobIsWorkingAndCostsNoRequest) {
  rig.serve_catalog(R"({"titles":[{"id":"busy"}]})");
  rig.serve_release("busy", "stable", LibraryRig::release("2.0"));
  rig.install("busy", LibraryRig::release("1.0", 10));
  // An entry in the job table is enough to make the title count as busy; no job has to run. The
  // refresh then skips the pointer request, so no latest version is known, while the install
  // record is still read from disk.
  rig.run(rig.library->with_jobs([](JobTable& jobs) { jobs.emplace("busy", async::CancelFlag()); }));
  refresh();
  const TitleView view = table()["busy"];
  EXPECT_EQ(view.status, TitleStatus::Working);
  EXPECT_EQ(view.latest_version, std::nullopt);
  EXPECT_EQ(view.installed_version, "1.0");
  EXPECT_EQ(view.installed_size, 10u);
  EXPECT_EQ(asked(), std::vector<std::string>{"/v1/catalog"});
}

TEST_F(Refresh, TheLibraryEventCarriesTheWholeTableInIdOrder) {
  rig.serve_catalog(R"({"titles":[{"id":"b","name":"Say \"hi\"\n"},{"id":"a"},{"id":"B"}]})");
  rig.serve_pointer("a", "stable", Reply::text(404, ""));
  rig.serve_pointer("b", "stable", Reply::text(404, ""));
  rig.serve_pointer("B", "stable", Reply::text(404, ""));
  refresh();
  const std::string root = rig.install_root().string();
  // Builds the whole object as text, which fixes the key order, the nulls and the escaping too.
  // The name is put in as it stands, so the caller passes it already escaped.
  auto view = [&](const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","publisher":"","blurb":"","icon":null,"cover":null,"background":null,"channel":"stable",)"
           R"("channels":["stable"],"auto_update":true,"status":"not_installed","installed_version":null,)"
           R"("latest_version":null,"install_dir":")" +
           root + "/" + id +
           R"(","installed_size":0,"download_size":0,"playable":false,)"
           R"("error":"Nothing has been released on stable yet.","error_detail":"nothing has been published on stable is not in the bucket"})";
  };
  // Ids are ordered by byte value, so "B" comes before "a".
  EXPECT_EQ(rig.library_events(), std::vector<std::string>{"[" + view("B", "B") + "," + view("a", "a") + "," +
                                                           view("b", R"(Say \"hi\"\n)") + "]"});
}

TEST_F(Refresh, ARefreshRecomputesWhatAJobMarked) {
  rig.serve_catalog(R"({"titles":[{"id":"t1"},{"id":"gone"}]})");
  rig.serve_release("t1", "stable", LibraryRig::release("1"));
  refresh();
  // Writes into the table directly, as a job that failed would. This publishes no library event,
  // so the two counted at the end belong to the two refreshes.
  rig.run(rig.library->change_titles([](TitleTable& titles) {
    titles["t1"].status = TitleStatus::Broken;
    titles["t1"].error =
        "The install did not finish. What was downloaded is kept, so trying again continues from here.";
  }));
  rig.serve_catalog(R"({"titles":[{"id":"t1"}]})");
  refresh();
  EXPECT_EQ(ids(), std::vector<std::string>{"t1"});
  EXPECT_EQ(table()["t1"].status, TitleStatus::NotInstalled);
  EXPECT_EQ(table()["t1"].error, std::nullopt);
  EXPECT_EQ(rig.library_events().size(), 2u);
}

// A refresh holds no lock while it asks the service, so jobs and other refreshes go on meanwhile.
struct RefreshRaces : Refresh {
  // The first request for t's pointer is answered only when let go; later ones at once.
  void hold_first_pointer() {
    // The flag sits behind a shared pointer so that copies of the handler use the same one.
    // exchange returns true a single time, so just the first request gets a reply tied to let_go.
    rig.service.on("GET", pointer, [this, first = std::make_shared<std::atomic<bool>>(true)](const auto&) {
      Reply reply = Reply::text(404, "");
      if (first->exchange(false)) reply.hold = let_go;
      return reply;
    });
  }
  // Returns with the refresh still under way. Once the pointer request has reached the service,
  // the catalogue has been read, so changes made from then on fall in the middle of the refresh.
  std::shared_ptr<testkit::Pending<void>> start_refresh_until_it_asks() {
    auto pending = rig.content_rig.start(rebuild_library(rig.library));
    rig.content_rig.pump_until([&] {
      for (const auto& r : rig.service.requests())
        if (r.path == pointer) return true;
      return false;
    });
    return pending;
  }
  // let_go has to be set before pumping: while the reply is held, the refresh can't finish and the
  // wait would not end.
  void finish(const std::shared_ptr<testkit::Pending<void>>& pending) {
    *let_go = true;
    rig.content_rig.pump_until([&] { return pending->finished; });
    pending->get();
  }

  const std::string pointer = "/v1/titles/t/channels/stable";
  std::shared_ptr<std::atomic<bool>> let_go = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RefreshRaces, AJobBegunMeanwhileKeepsItsTitleWorking) {
  rig.serve_catalog(R"({"titles":[{"id":"t"}]})");
  hold_first_pointer();
  auto pending = start_refresh_until_it_asks();
  // The job appears after the refresh has asked for the pointer. The jobs must therefore be
  // considered again when the result is stored, or the 404 would leave the title not installed and
  // with an error.
  rig.run(rig.library->with_jobs([](JobTable& jobs) { jobs.emplace("t", async::CancelFlag()); }));
  finish(pending);
  EXPECT_EQ(table()["t"].status, TitleStatus::Working);
  EXPECT_EQ(table()["t"].error, std::nullopt);
}

TEST_F(RefreshRaces, ASlowRefreshNeverPutsBackAnOlderTable) {
  rig.serve_catalog(R"({"titles":[{"id":"t"}]})");
  hold_first_pointer();
  auto slow = start_refresh_until_it_asks();
  // The slow refresh has already read the catalogue with t alone. The second one sees t and u and
  // finishes first, as its own request for t is answered at once. The slow result must then be
  // dropped without an event, or u would vanish from the table.
  rig.serve_catalog(R"({"titles":[{"id":"t"},{"id":"u"}]})");
  rig.serve_pointer("u", "stable", Reply::text(404, ""));
  refresh();
  EXPECT_EQ(ids(), (std::vector<std::string>{"t", "u"}));
  finish(slow);
  EXPECT_EQ(ids(), (std::vector<std::string>{"t", "u"}));
  EXPECT_EQ(rig.library_events().size(), 1u);
}

// The catalogue cannot be read.

TEST_F(Refresh, KnownTitlesAreMarkedAndKeepTheirState) {
  rig.serve_catalog(R"({"titles":[{"id":"t1"},{"id":"t2"}]})");
  rig.serve_release("t1", "stable", LibraryRig::release("1.0", 70, 20));
  rig.install("t1", LibraryRig::release("1.0", 70));
  refresh();
  // A refresh that recomputed the status would turn this back into not installed, so Broken shows
  // that a failed one leaves it alone.
  rig.run(rig.library->change_titles([](TitleTable& titles) { titles["t2"].status = TitleStatus::Broken; }));
  auto before = table();

  struct Case {
    Reply reply;
    std::string error;
  };
  // The text comes from the JSON body's message if there is one, and from the status code
  // otherwise. A readable catalogue with too new a schema fails in the same way, although the
  // reply is a 200.
  for (const Case& c : std::vector<Case>{
           {Reply::json(503, R"({"message":"down for maintenance"})"), "down for maintenance"},
           {Reply::text(503, "<html>"), "HTTP 503"},
           {Reply::json(200, R"({"schema":2,"titles":[]})"),
            "this catalog is schema 2; this launcher understands up to 1. Update the launcher."},
       }) {
    // Cleared for each case, so the single warning expected below belongs to this refresh.
    capture.clear();
    rig.service.on("GET", "/v1/catalog", c.reply);
    const auto events = rig.library_events().size();
    EXPECT_EQ(refresh_failure(), c.error);
    EXPECT_EQ(rig.library_events().size(), events + 1);
    auto after = table();
    ASSERT_EQ(after.size(), 2u);
    for (auto& [id, view] : after) {
      EXPECT_EQ(view.error, "The catalog could not be reached.") << id;
      EXPECT_EQ(view.error_detail, c.error) << id;
      // The latest version is dropped because the channel could not be asked, while the status and
      // both sizes keep their last known values.
      EXPECT_EQ(view.latest_version, std::nullopt) << id;
      EXPECT_EQ(view.status, before[id].status) << id;
      EXPECT_EQ(view.installed_size, before[id].installed_size) << id;
      EXPECT_EQ(view.download_size, before[id].download_size) << id;
    }
    auto warnings = capture.find("the catalog could not be read", log::target::library);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("err"), c.error);
  }
}

TEST_F(Refresh, TheDetailIsTheOutermostMessageAndTheLogHasTheChain) {
  rig.serve_catalog(R"({"titles":[{"id":"t1"}]})");
  refresh();
  // Valid JSON but an array, so the request succeeds and decoding fails. The error has an inner
  // cause: the view shows just the outer "decode" message, while the log has both.
  rig.service.on("GET", "/v1/catalog", Reply::json(200, "[1,2,3]"));
  const std::string url = rig.service.url("/v1/catalog");
  const std::string text = refresh_failure();
  EXPECT_EQ(text.rfind("decode " + url + ": ", 0), 0u) << text;
  EXPECT_EQ(table()["t1"].error_detail, "decode " + url);
  EXPECT_EQ(capture.find("the catalog could not be read").at(0).field("err"), text);
}

TEST_F(Refresh, OfflineAtStartListsWhatIsInstalled) {
  rig.service.on("GET", "/v1/catalog", Reply::text(502, ""));
  rig.install("alpha", LibraryRig::release("1.0", 70));
  auto headless = LibraryRig::release("2.0", 5);
  headless.executable = "";
  rig.install("beta", headless);
  // A folder without an install record and a plain file are both passed over when installed titles
  // are gathered from disk.
  std::filesystem::create_directories(rig.install_dir("empty-folder"));
  std::ofstream(rig.install_root() / "stray-file") << "x";
  rig.set_config([](config::Config& c) {
    c.channels["beta"] = "qa";
    c.game_auto_update["beta"] = false;
  });

  EXPECT_EQ(refresh_failure(), "HTTP 502");
  auto views = table();
  ASSERT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
  const TitleView& alpha = views["alpha"];
  EXPECT_EQ(alpha.name, "alpha");
  EXPECT_EQ(alpha.status, TitleStatus::Ready);
  EXPECT_EQ(alpha.installed_version, "1.0");
  EXPECT_EQ(alpha.latest_version, std::nullopt);
  EXPECT_EQ(alpha.channel, "stable");
  EXPECT_EQ(alpha.channels, std::vector<std::string>{"stable"});
  EXPECT_TRUE(alpha.auto_update);
  EXPECT_TRUE(alpha.playable);
  EXPECT_EQ(alpha.installed_size, 70u);
  EXPECT_EQ(alpha.install_dir, rig.install_dir("alpha").string());
  EXPECT_EQ(alpha.error, "The catalog could not be reached.");
  EXPECT_EQ(alpha.error_detail, "HTTP 502");
  EXPECT_EQ(views["beta"].channel, "qa");
  EXPECT_FALSE(views["beta"].auto_update);
  EXPECT_FALSE(views["beta"].playable);
  ASSERT_EQ(rig.library_events().size(), 1u);
}

TEST_F(Refresh, OfflineTheListingSkipsAnEntryItCannotRead) {
  rig.service.on("GET", "/v1/catalog", Reply::text(502, ""));
  std::vector<std::string> installed = {"alpha", "beta", "gamma"};
  for (const auto& id : installed) rig.install(id, LibraryRig::release("1.0"));
  // Must follow the installs: arm reads the identity of the install root, which has to exist by
  // then.
  readdir_fault::arm(rig.install_root());
  EXPECT_EQ(refresh_failure(), "HTTP 502");
  // The order of a folder listing is not fixed, so the test asks which entry was lost and expects
  // the other two. An empty name would mean the replacement readdir was never reached and the test
  // proved nothing.
  const std::string lost = readdir_fault::lost_entry();
  ASSERT_FALSE(lost.empty()) << "the listing never met the fault";
  std::erase(installed, lost);
  EXPECT_EQ(ids(), installed);
  const auto skipped =
      capture.find("an entry of the install root could not be read; skipped", log::target::library);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  EXPECT_EQ(skipped[0].field("path"), rig.install_root().string());
  EXPECT_EQ(skipped[0].field("err"), std::strerror(EIO));
  ASSERT_EQ(rig.library_events().size(), 1u);
}

TEST_F(Refresh, OfflineWithNoInstallRootPublishesNothing) {
  rig.service.on("GET", "/v1/catalog", Reply::text(500, ""));
  // Nothing was installed, so there is no install root to list. The reported failure stays that of
  // the catalogue, and the missing folder adds no error of its own.
  EXPECT_EQ(refresh_failure(), "HTTP 500");
  EXPECT_TRUE(table().empty());
  EXPECT_TRUE(rig.library_events().empty());
}

TEST_F(Refresh, ACatalogueWithoutTitlesThenOfflineListsTheInstalledOnes) {
  rig.serve_catalog(R"({"titles":[]})");
  rig.install("alpha", LibraryRig::release("1.0"));
  refresh();
  EXPECT_TRUE(table().empty());
  // The first refresh succeeded and left the table empty although alpha is installed. Listing from
  // disk therefore depends on having no known titles, not on this being the first refresh.
  rig.service.on("GET", "/v1/catalog", Reply::text(500, ""));
  EXPECT_EQ(refresh_failure(), "HTTP 500");
  EXPECT_EQ(ids(), std::vector<std::string>{"alpha"});
}

TEST(RefreshHelpers, ConfiguredChannelAndAutoUpdate) {
  const std::map<std::string, std::string> channels = {{"a", "beta"}, {"e", ""}};
  EXPECT_EQ(configured_channel(channels, "a"), "beta");
  // Ids are matched with their case, so "A" misses the entry for "a" and gets the default. An
  // empty channel that was set is returned as it is, without the default taking its place.
  EXPECT_EQ(configured_channel(channels, "A"), "stable");
  EXPECT_EQ(configured_channel(channels, "e"), "");
  const std::map<std::string, bool> updates = {{"a", false}, {"b", true}};
  EXPECT_EQ(title_auto_update(updates, "a"), false);
  EXPECT_EQ(title_auto_update(updates, "b"), true);
  // An id with no entry gives no value, which keeps "not set" apart from a stored false.
  EXPECT_EQ(title_auto_update(updates, "c"), std::nullopt);
}

}  // namespace
}  // namespace vexo::library
