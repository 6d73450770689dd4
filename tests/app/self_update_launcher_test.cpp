// The three update commands over the real launcher: a feed and installers on a loopback service,
// signed at test time, and a stand-in installer that reports how it was started.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/crypto.hpp"
#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/game_peer.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/test_loop.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

// Drives a launcher build through checking for, downloading and installing its own update, and
// watches its replies, its "update" events and the files it leaves. A test serves an installer
// body, offers it in the feed with a signature, and then sends the commands. A check stores the
// offer, a download fetches and verifies the installer, and an install hands over to it and ends
// the process. The body and the signature are set separately, so a test can make them disagree.
// The install tests add a script that starts a second launcher, to follow the port and secret
// across the change.
vexo::testkit::Reply ok_reply(std::string body) {
  vexo::testkit::Reply reply;
  reply.body = std::move(body);
  return reply;
}

using vexo::testkit::FakeService;

const std::string no_download = "there is no update to download; check again";
const std::string no_install = "there is no update to install; check again";

// Every "update" payload that arrived before the last reply, in order, taken from the queue.
std::vector<nlohmann::json> queued_updates(Launcher& launcher) {
  std::vector<nlohmann::json> updates;
  for (;;) {
    bool found = false;
    // next_event is called only when an update is known to be queued, so the loop ends instead of
    // waiting for an event that may not come.
    for (const auto& event : launcher.queued_events()) found = found || event["event"] == "update";
    if (!found) return updates;
    updates.push_back(launcher.next_event("update"));
  }
}

// The total is a json value, so it can also be null, as it is for a reply without a length.
nlohmann::json downloading(std::uint64_t done, nlohmann::json total) {
  return {{"done_bytes", done}, {"phase", "downloading"}, {"total_bytes", std::move(total)}};
}
const nlohmann::json ready = {{"phase", "ready"}};
const nlohmann::json installing = {{"phase", "installing"}};

class SelfUpdateTest : public ::testing::Test {
 protected:
  // SelfUpdateInstallTest inherits this, so it runs once for each of the two suites. The pointers
  // are set anew before the second suite uses them, after the first has deleted its signers. The
  // launcher is given signer_'s key; other_ makes well-formed signatures that it must refuse.
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }

  // A stand-in installer: records its arguments (one a line) in <home>/<name>.args.
  std::string installer(const std::string& name, const std::string& then = "") const {
    // The arguments go to a .part file that is then renamed, so a test that sees the .args file
    // can read it whole. The lines in `then` run after that.
    auto args = (home_.root() / (name + ".args")).string();
    return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + args + ".part\nmv " + args + ".part " +
           args + "\n" + then;
  }

  // `extra` is spliced in ahead of "platforms", so it must be complete JSON members ending in a
  // comma. The version goes out with a leading v, which the launcher drops: "v27.0.0" is reported
  // as "27.0.0".
  void offer(const std::string& version, const std::string& path, const std::string& signature,
             const std::string& extra = "") {
    service_.on(
        "GET", "/launcher-updates/latest.json",
        vexo::testkit::Reply::json(200, R"({"version":"v)" + version + R"(","notes":"Better",)" + extra +
                                            R"("platforms":{"linux-x86_64":{"url":")" + service_.url(path) +
                                            R"(","signature":")" + signature + R"("}}})"));
  }

  // With `chunked` set the reply gives no length, and the launcher then reports a null total.
  // `piece` splits the body so that several progress events can arise.
  void serve(const std::string& path, const std::string& body, std::size_t piece = 0, bool chunked = false) {
    vexo::testkit::Reply reply = ok_reply(body);
    reply.headers.set("Content-Type", "application/octet-stream");
    reply.piece_size = piece;
    reply.chunked = chunked;
    service_.on("GET", path, reply);
  }

  std::size_t requests_to(const std::string& path) const {
    // Each comparison adds 0 or 1. An unchanged count shows that a stored installer was used
    // rather than fetched again.
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path == path;
    return n;
  }

  Launcher start(const std::string& name = "bridge") {
    // The rig program takes its feed address and public key from these variables, so each test can
    // use a freshly made key.
    return Launcher::start_program(
        VEXO_UPDATE_RIG_EXE, home_,
        {shell::EnvChange::set("VEXO_RIG_UPDATE_FEED", service_.url("/launcher-updates/latest.json")),
         shell::EnvChange::set("VEXO_RIG_UPDATE_PUBLIC_KEY", signer_->public_key())},
        name);
  }

  // Present while a launcher runs and gone once it has handed over to an installer.
  std::filesystem::path lockfile() const { return home_.temp() / "vexo-launcher/launcher.json"; }
  // Carries the port and secret from the old launcher to the next one, which removes it after
  // taking them over.
  std::filesystem::path handoff() const { return home_.temp() / "vexo-launcher/handoff.json"; }

  static MinisignSigner* signer_;
  static MinisignSigner* other_;
  LauncherHome home_;
  FakeService service_;
};

MinisignSigner* SelfUpdateTest::signer_ = nullptr;
MinisignSigner* SelfUpdateTest::other_ = nullptr;

TEST_F(SelfUpdateTest, NothingOfferedMeansNothingToDownloadOrInstall) {
  auto launcher = start();
  EXPECT_EQ(launcher.call("download_update").value, no_download);
  EXPECT_EQ(launcher.call("install_update").value, no_install);

  // Status 204 is a successful check that found nothing, so the reply is ok with null and not an
  // error.
  service_.on("GET", "/launcher-updates/latest.json", vexo::testkit::Reply::text(204, ""));
  auto reply = launcher.call("check_for_update");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.text, "null");
  // This is the version the launcher itself reports as current, so it does not count as an update.
  offer("26.815.83", "/installer", signer_->sign("x"));
  EXPECT_EQ(launcher.call("check_for_update").text, "null");

  EXPECT_EQ(launcher.call("download_update").value, no_download);
  EXPECT_EQ(launcher.call("install_update").value, no_install);
  EXPECT_TRUE(queued_updates(launcher).empty());
  EXPECT_EQ(requests_to("/installer"), 0u);
}

TEST_F(SelfUpdateTest, CheckAnswersWithTheOfferAndAFailedCheckChangesNothing) {
  auto launcher = start();
  const std::string body = installer("a");
  serve("/installer", body);
  // The date comes back reformatted: the fraction .250 loses its trailing zero and the offset
  // +01:00 gains seconds.
  offer("27.0.0", "/installer", signer_->sign(body), R"("pub_date":"2026-03-02T12:00:00.250+01:00",)");
  auto reply = launcher.call("check_for_update");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.text, R"({"version":"27.0.0","current_version":"26.815.83","notes":"Better",)"
                        R"("date":"2026-03-02 12:00:00.25 +01:00:00"})");

  // A failed check keeps the stored offer, whereas a 204 answer would clear it.
  service_.on("GET", "/launcher-updates/latest.json", vexo::testkit::Reply::text(503, "busy"));
  reply = launcher.call("check_for_update");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "the update feed answered with status: 503 Service Unavailable");
  // The record found before is still there.
  reply = launcher.call("download_update");
  ASSERT_TRUE(reply.ok) << reply.value;
  auto updates = queued_updates(launcher);
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), ready);
}

TEST_F(SelfUpdateTest, DownloadReportsEveryPieceThenReadyAndKeepsTheInstaller) {
  auto launcher = start();
  // The script ends in a newline, so the padding is a shell comment. It takes the body past 4000
  // bytes, enough for several pieces of 1000.
  const std::string body = installer("a") + std::string(4000, '#');
  serve("/installer", body, 1000);
  offer("27.0.0", "/installer", signer_->sign(body));
  ASSERT_TRUE(launcher.call("check_for_update").ok);

  ASSERT_TRUE(launcher.call("download_update").ok);
  auto updates = queued_updates(launcher);
  ASSERT_GE(updates.size(), 2u);
  std::uint64_t previous = 0;
  // Leaves out the last entry, which must be "ready". As `previous` starts at 0, the first piece
  // must already report more than nothing, and each later one must grow.
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_EQ(updates[i]["phase"], "downloading");
    EXPECT_EQ(updates[i]["total_bytes"], body.size());
    EXPECT_GT(updates[i]["done_bytes"].get<std::uint64_t>(), previous);
    previous = updates[i]["done_bytes"];
  }
  EXPECT_EQ(previous, body.size());
  EXPECT_EQ(updates.back(), ready);

  // Stored already: one "ready", no request.
  ASSERT_TRUE(launcher.call("download_update").ok);
  EXPECT_EQ(queued_updates(launcher), std::vector<nlohmann::json>{ready});
  // Counted over both downloads, so the second one made no request.
  EXPECT_EQ(requests_to("/installer"), 1u);
}

TEST_F(SelfUpdateTest, WithoutALengthEveryPieceHasNoTotalAndEachDownloadCountsFromZero) {
  auto launcher = start();
  const std::string first = installer("a") + std::string(3000, '1');
  serve("/first", first, 1000, true);
  offer("27.0.0", "/first", signer_->sign(first));
  ASSERT_TRUE(launcher.call("check_for_update").ok);
  ASSERT_TRUE(launcher.call("download_update").ok);
  auto updates = queued_updates(launcher);
  ASSERT_GE(updates.size(), 2u);
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_EQ(updates[i]["total_bytes"], nullptr);
  // The entry before "ready" is the last progress event; the size check above keeps this index in
  // range.
  EXPECT_EQ(updates[updates.size() - 2]["done_bytes"], first.size());

  // A newer release replaces the record and drops the installer of the old one.
  const std::string second = installer("b") + std::string(10, '2');
  serve("/second", second);
  offer("27.0.1", "/second", signer_->sign(second));
  ASSERT_TRUE(launcher.call("check_for_update").ok);
  ASSERT_TRUE(launcher.call("download_update").ok);
  // The second body is sent unsplit, so a single event covers it. Its count equals its own size,
  // with nothing carried over from the first download.
  EXPECT_EQ(queued_updates(launcher),
            (std::vector<nlohmann::json>{downloading(second.size(), second.size()), ready}));
}

TEST_F(SelfUpdateTest, AFailedDownloadStoresNothingAndARetryNeedsNoCheck) {
  auto launcher = start();
  const std::string body = installer("a");
  service_.on("GET", "/installer", vexo::testkit::Reply::text(404, "gone"));
  offer("27.0.0", "/installer", signer_->sign(body));
  ASSERT_TRUE(launcher.call("check_for_update").ok);
  auto reply = launcher.call("download_update");
  EXPECT_EQ(reply.value, "Download request failed with status: 404 Not Found");
  // The 404 failed before any installer bytes counted, so not even a "downloading" event was sent.
  EXPECT_TRUE(queued_updates(launcher).empty());

  // The signature covers only `body`, so the added bytes break it. Progress may be reported, since
  // the check needs the whole file, but "ready" must not follow.
  serve("/installer", body + "tampered");
  reply = launcher.call("download_update");
  EXPECT_EQ(reply.value, "verify the installer's signature: the signature does not match the file");
  for (const auto& update : queued_updates(launcher)) EXPECT_NE(update, ready);

  // The offer survived both failures, so correcting the served file is enough.
  serve("/installer", body);
  ASSERT_TRUE(launcher.call("download_update").ok);
  EXPECT_EQ(queued_updates(launcher).back(), ready);
}

TEST_F(SelfUpdateTest, ACheckThatFindsNothingForgetsTheDownloadedInstaller) {
  auto launcher = start();
  const std::string body = installer("a");
  serve("/installer", body);
  offer("27.0.0", "/installer", signer_->sign(body));
  ASSERT_TRUE(launcher.call("check_for_update").ok);
  ASSERT_TRUE(launcher.call("download_update").ok);
  // Empties the queue, so that the final check sees only events sent after this point.
  queued_updates(launcher);
  service_.on("GET", "/launcher-updates/latest.json", vexo::testkit::Reply::text(204, ""));
  ASSERT_EQ(launcher.call("check_for_update").text, "null");
  EXPECT_EQ(launcher.call("download_update").value, no_download);
  EXPECT_EQ(launcher.call("install_update").value, no_install);
  EXPECT_TRUE(queued_updates(launcher).empty());
}

// Only a good signature by the configured key over the whole installer ever runs; a refused one
// leaves the launcher running with its lockfile back in place and no hand-off behind.
TEST_F(SelfUpdateTest, InstallRefusesEveryInstallerWithoutAGoodSignature) {
  auto launcher = start();
  // The lockfile may appear some time after start() returns, and its bytes are needed for the
  // comparison at the end.
  wait_until([&] { return std::filesystem::exists(lockfile()); });
  const auto lockfile_bytes = fs::read_file(lockfile());
  const std::string body = installer("bad");
  auto changed = body;
  // Turns the b of "#!/bin/sh" into a c. The length stays the same, so only the content can give
  // the change away.
  changed[3] ^= 1;
  auto good = *crypto::base64_decode(signer_->sign(body));
  auto forged = good;
  // Alters the trusted comment without changing its length. The signature over the file still
  // holds, and only the global signature, which also covers the comment, fails.
  forged.replace(forged.find("timestamp:"), 10, "timestampX");
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"changed byte", changed, signer_->sign(body), "the signature does not match the file"},
      {"another key", body, other_->sign(body), "the signature was made with another key"},
      {"bad global signature", body, crypto::base64_encode(forged),
       "the signature's trusted comment does not match its global signature"},
      {"truncated", body.substr(0, body.size() - 5), signer_->sign(body),
       "the signature does not match the file"},
  };
  for (const auto& c : cases) {
    serve("/installer", c.served);
    offer("27.0.0", "/installer", c.signature);
    ASSERT_TRUE(launcher.call("check_for_update").ok) << c.name;
    auto reply = launcher.call("install_update");
    EXPECT_EQ(reply.value, "verify the installer's signature: " + c.error) << c.name;
    // A refused install drops the offer, unlike a failed download_update, so each case needs its
    // own check.
    EXPECT_EQ(launcher.call("install_update").value, no_install) << c.name;
    auto updates = queued_updates(launcher);
    // Neither "ready" nor "installing" may be announced for a refused installer.
    for (const auto& update : updates) EXPECT_EQ(update["phase"], "downloading") << c.name;
  }
  EXPECT_TRUE(launcher.running());
  // The script's first act is to write this file, so its absence shows that it did not run.
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "bad.args"));
  EXPECT_EQ(fs::read_file(lockfile()), lockfile_bytes);
  EXPECT_FALSE(std::filesystem::exists(handoff()));
}

struct Handover {
  std::string lockfile;  // launcher.json before the install
  nlohmann::json handoff;
  shell::ExitStatus status;
  // Events from the install alone; those of an earlier download are thrown away.
  std::vector<nlohmann::json> updates;
};

class SelfUpdateInstallTest : public SelfUpdateTest {
 protected:
  // check, then install_update (after download_update when `download_first`), until the launcher ends.
  Handover install(Launcher& launcher, bool download_first) {
    // The install removes the lockfile, so it has to be read beforehand for later comparison.
    wait_until([&] { return std::filesystem::exists(lockfile()); });
    Handover result{fs::read_file(lockfile()), {}, {}, {}};
    EXPECT_TRUE(launcher.call("check_for_update").ok);
    if (download_first) {
      EXPECT_TRUE(launcher.call("download_update").ok);
      queued_updates(launcher);
    }
    // Sent without waiting for a reply, because a successful install ends the launcher. The events
    // that follow are read one by one up to "installing".
    launcher.send_line(R"({"id":900,"cmd":"install_update","args":{}})");
    for (;;) {
      auto update = launcher.next_event("update");
      result.updates.push_back(update);
      if (update == installing) break;
    }
    // The hand-off is read only after the process has ended, when it can no longer be writing it.
    result.status = launcher.wait();
    result.handoff = nlohmann::json::parse(fs::read_file(handoff()));
    return result;
  }

  // An installer's last lines that start the next launcher once the file `go()` exists, its pid
  // written to `next_pid()`.
  std::string start_next_launcher() const {
    // exec keeps the process id, so the number the shell writes is also that of the launcher it
    // becomes.
    return "while [ ! -e " + go().string() + " ]; do sleep 0.05; done\necho $$ > " + next_pid().string() +
           "\nexec " + VEXO_UPDATE_RIG_EXE + " --headless --bridge " + (home_.root() / "next.sock").string() +
           " >/dev/null 2>&1\n";
  }
  std::filesystem::path go() const { return home_.root() / "go"; }
  std::filesystem::path next_pid() const { return home_.root() / "next.pid"; }

  // Lets the next launcher start and waits until it has written its lockfile; its pid.
  pid_t let_the_next_launcher_start() {
    // Until this file appears the script only sleeps, which gives a test time to look at the
    // hand-off and the missing lockfile.
    fs::write_atomic(go(), "");
    // The old lockfile must be gone already, or this would end too early. The new one is written
    // after the exec, so by then the pid file is complete.
    wait_until([&] { return std::filesystem::exists(lockfile()) && std::filesystem::exists(next_pid()); });
    return std::stoi(fs::read_file(next_pid()));
  }
};

TEST_F(SelfUpdateInstallTest, InstallsADownloadedInstallerPassivelyAndLeavesAHandoff) {
  auto launcher = start();
  const std::string body = installer("prehashed");
  serve("/installer", body);
  offer("27.0.0", "/installer", signer_->sign(body));
  auto result = install(launcher, true);

  EXPECT_EQ(result.status, (shell::ExitStatus{shell::ExitStatus::Kind::exited, 0}));
  // The installer was stored beforehand, so the install reports no progress.
  EXPECT_EQ(result.updates, std::vector<nlohmann::json>{installing});
  auto before = nlohmann::json::parse(result.lockfile);
  EXPECT_EQ(result.handoff["port"], before["port"]);
  EXPECT_EQ(result.handoff["secret"], before["secret"]);
  EXPECT_FALSE(std::filesystem::exists(lockfile()));
  const auto args = home_.root() / "prehashed.args";
  // The installer runs on its own after the launcher has ended, so its output has to be awaited.
  wait_until([&] { return std::filesystem::exists(args); });
  EXPECT_EQ(fs::read_file(args), "--passive\n");
}

// The legacy signature form installs too; without a stored installer the install downloads it,
// with "downloading" events and no "ready" before "installing". The installer then starts the next
// launcher, which takes the port and the secret over.
TEST_F(SelfUpdateInstallTest, InstallDownloadsWhenNeededAndTheNextLauncherTakesOver) {
  auto launcher = start();
  const std::string body = installer("legacy", start_next_launcher());
  // Pieces of 100 bytes make the install's own download visible as progress events.
  serve("/installer", body, 100);
  offer("27.0.0", "/installer", signer_->sign(body, true));
  auto result = install(launcher, false);

  EXPECT_EQ(result.status, (shell::ExitStatus{shell::ExitStatus::Kind::exited, 0}));
  ASSERT_GE(result.updates.size(), 2u);
  for (std::size_t i = 0; i + 1 < result.updates.size(); ++i)
    EXPECT_EQ(result.updates[i]["phase"], "downloading");
  EXPECT_EQ(result.updates[result.updates.size() - 2]["done_bytes"], body.size());
  EXPECT_EQ(result.updates.back(), installing);
  EXPECT_FALSE(std::filesystem::exists(lockfile()));
  wait_until([&] { return std::filesystem::exists(home_.root() / "legacy.args"); });
  EXPECT_EQ(fs::read_file(home_.root() / "legacy.args"), "--passive\n");

  const auto pid = let_the_next_launcher_start();
  // Equal bytes mean that the next launcher took over the port and secret and changed nothing else
  // in the file.
  EXPECT_EQ(fs::read_file(lockfile()), result.lockfile);
  EXPECT_FALSE(std::filesystem::exists(handoff()));
  ::kill(pid, SIGKILL);
}

// A game linked to the old launcher loses its link when that process ends, and links again to the
// next one at the same port with the same secret. The old launcher closed the link itself, so the
// port is taken over while that connection still lingers on it.
TEST_F(SelfUpdateInstallTest, AGameLinkedBeforeTheUpdateLinksAgainToTheNextLauncher) {
  auto launcher = start();
  const std::string body = installer("linked", start_next_launcher());
  serve("/installer", body);
  offer("27.0.0", "/installer", signer_->sign(body));
  wait_until([&] { return std::filesystem::exists(lockfile()); });
  // Taken before the install, which removes the lockfile.
  const auto address = read_lockfile(home_.temp());

  TestLoop loop;
  // Held in an optional so that the connection can be dropped midway while the loop, declared
  // first, lives on for the second link.
  std::optional<GamePeer> game(std::in_place, loop, address.port, "/ws", address.secret);
  const std::string hello = game->read();
  EXPECT_EQ(nlohmann::json::parse(hello)["type"], "launcher.hello");
  EXPECT_EQ(nlohmann::json::parse(game->read())["type"], "friends.snapshot");
  // Shows that the launcher has counted the link before the update begins.
  EXPECT_EQ(launcher.next_event("game"), nlohmann::json({{"linked", 1}}));

  auto result = install(launcher, true);
  EXPECT_EQ(result.status, (shell::ExitStatus{shell::ExitStatus::Kind::exited, 0}));
  EXPECT_EQ(result.handoff["port"], address.port);
  EXPECT_EQ(result.handoff["secret"], address.secret);
  // Returns once the old launcher's end has ended the link; then the game lets its socket go.
  game->read_to_end();
  // The game lets go only after it has read the end. If it closed first, the lingering connection
  // would be on its side and not on the launcher's port.
  game.reset();

  const auto pid = let_the_next_launcher_start();
  EXPECT_EQ(fs::read_file(lockfile()), result.lockfile) << "the same port and secret";
  const auto again = read_lockfile(home_.temp());
  GamePeer relinked(loop, again.port, "/ws", again.secret);
  // The next launcher must greet the game with exactly the same text as the old one.
  EXPECT_EQ(relinked.read(), hello);
  EXPECT_EQ(nlohmann::json::parse(relinked.read())["type"], "friends.snapshot");
  relinked.close();
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace vexo::testkit
