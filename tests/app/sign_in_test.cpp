// Signing in, cancelling, logging out and restoring through the real launcher, with the session
// service played by the loopback fake. The real clock runs here, so every path needs one poll at most.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/unix_time.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;

// The tests script the session service's replies, start a launcher against it and drive it with
// bridge commands. They then compare what the page is told (account events and snapshots) with the
// requests the service recorded and with the refresh token on disk. A route must be set before the
// command, or the start, that makes the launcher call it. Events are taken from a queue in order,
// so a test that leaves one unread meets it at its next read.
const std::string qr_url = "https://id.vexo.example/device?code=ABCD-EFGH";
// Compared whole with the player the launcher shows, so a field that is dropped, renamed or
// altered on the way fails the test.
const nlohmann::json signed_in_player = {
    {"id", "p1"},       {"vexo_uuid", "u-1"}, {"gamename", "Nova"},     {"gametag", "0042"},
    {"game_id", "g-1"}, {"avatar_url", ""},   {"roles", {"tester"}},    {"level", 4},
    {"xp", 10},         {"xp_into_level", 2}, {"xp_for_next_level", 20}};
// The poll answer that ends a sign-in; the restore test reuses it without its status as a refresh
// answer. Here expires_at is a point in time and is passed on as it is, while expires_in in the
// login answer is a number of seconds from now.
const nlohmann::json complete = {{"status", "complete"},
                                 {"session_token", "st-secret"},
                                 {"refresh_token", "rt-secret"},
                                 {"expires_at", 1999999999},
                                 {"player", signed_in_player}};

// When exists is false, mode is 0 and says nothing about permissions.
struct Stat {
  bool exists;
  unsigned mode;
};
Stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link would be described as a link and not as its
  // target. A failed call is reported as a missing file.
  if (::lstat(path.c_str(), &st) != 0) return {false, 0};
  // The mask keeps the permission bits and drops the file type: a regular file with st_mode
  // 0100600 gives 0600.
  return {true, st.st_mode & 0777u};
}

class SignInTest : public ::testing::Test {
 protected:
  FakeService service_;
  LauncherHome home_;
  // Must stay below home_: members are initialised in the order they are declared, and this one
  // reads home_.
  std::filesystem::path token_file_ = home_.app_data() / "secrets/refresh-token.token";

  // A test that expects a restore has to write the token file and set the refresh route before
  // calling this, since the restore runs during the start.
  Launcher start() {
    auto launcher = Launcher::start(home_, {shell::EnvChange::set("VEXO_SESSION_URL", service_.base_url())});
    // The start-up restore finds nothing stored and ends at once; wait for it so its event comes first.
    wait_until([&] { return launcher.call("snapshot").value["account"]["status"] != "restoring"; });
    return launcher;
  }

  // The "account" events up to the first with `last` as its status, without the start-up restore's.
  static std::vector<nlohmann::json> account_events_until(Launcher& launcher, const std::string& last) {
    std::vector<nlohmann::json> events;
    for (;;) {
      nlohmann::json event = launcher.next_event("account");
      // The restore's end looks like a plain signed-out account: nothing pending and no error. It
      // is skipped only while no event has been kept. A failed sign-in also ends in signed_out,
      // but it follows signing_in and carries an error, so it is returned.
      const bool restore_end = events.empty() && event["status"] == "signed_out" &&
                               event["pending"].is_null() && event["error"].is_null();
      if (restore_end) continue;
      events.push_back(event);
      if (event["status"] == last) return events;
    }
  }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    // Keeps the order in which the service lists its requests. No match gives an empty vector,
    // which the callers notice through its size or through at(0).
    for (auto& r : service_.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // Looks for both tokens and the poll secret from the scripted replies. None of them may reach
  // the page or the launcher's output.
  void expect_no_secret_in(const std::string& text) {
    for (const char* secret : {"st-secret", "rt-secret", "poll-secret-1"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
};

TEST_F(SignInTest, QrSignInThenLogout) {
  service_.on(
      "POST", "/v1/auth/login",
      vexo::testkit::Reply::json(200, nlohmann::json{{"login_id", "login-1"},
                                                     {"poll_secret", "poll-secret-1"},
                                                     {"expires_in", 300},
                                                     {"interval", 1},
                                                     {"user_code", "ABCD-EFGH"},
                                                     {"verification_uri", "https://id.vexo.example/device"},
                                                     {"verification_uri_complete", qr_url}}
                                          .dump()));
  // The first poll already completes the sign-in, so with an interval of 1 the test waits for
  // about one second.
  service_.on("POST", "/v1/auth/poll", vexo::testkit::Reply::json(200, complete.dump()));
  service_.on("POST", "/v1/auth/logout", vexo::testkit::Reply::json(200, "{}"));
  auto launcher = start();

  // The launcher turns expires_in into a time by its own clock somewhere between these two
  // readings. With before at 1000 and after at 1001, expires_at may be 1300 or 1301.
  const auto before = unix_now();
  auto reply = launcher.call("login_qr");
  const auto after = unix_now();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.text, "null");

  auto events = account_events_until(launcher, "signed_in");
  // One event when the sign-in begins and one when the poll completes it, with nothing in between.
  ASSERT_EQ(events.size(), 2u) << nlohmann::json(events);
  EXPECT_EQ(events[0]["status"], "signing_in");
  const nlohmann::json pending = events[0]["pending"];
  EXPECT_EQ(pending["flow"], "device");
  EXPECT_EQ(pending["user_code"], "ABCD-EFGH");
  EXPECT_EQ(pending["verification_uri_complete"], qr_url);
  // The device flow fills qr_svg and leaves authorize_url null; the browser flow does the reverse.
  EXPECT_EQ(pending["authorize_url"], nullptr);
  EXPECT_TRUE(pending["qr_svg"].get<std::string>().starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_GE(pending["expires_at"].get<std::int64_t>(), before + 300);
  EXPECT_LE(pending["expires_at"].get<std::int64_t>(), after + 300);
  // Comparing the whole object also proves that pending is cleared and that no token travels with
  // the event.
  EXPECT_EQ(events[1], (nlohmann::json{{"status", "signed_in"},
                                       {"player", signed_in_player},
                                       {"expires_at", 1999999999},
                                       {"pending", nullptr},
                                       {"error", nullptr}}));

  const auto logins = requests_to("/v1/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"flow":"device"})");
  EXPECT_EQ(logins[0].header("Content-Type"), "application/json");
  EXPECT_EQ(logins[0].header("User-Agent"), "vexo-launcher/26.815.83");
  const auto polls = requests_to("/v1/auth/poll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].body, R"({"login_id":"login-1","poll_secret":"poll-secret-1"})");

  // No keyring here: the refresh token went to the private fallback file.
  EXPECT_EQ(fs::read_file(token_file_), "rt-secret");
  EXPECT_EQ(stat_of(token_file_).mode, 0600u);
  auto snapshot = launcher.call("snapshot");
  EXPECT_EQ(snapshot.value["account"]["status"], "signed_in");
  expect_no_secret_in(snapshot.text);

  reply = launcher.call("logout");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.text, "null");
  const auto logouts = requests_to("/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, R"({"refresh_token":"rt-secret"})");
  // The refresh token in the body is what names the session to end; no bearer header goes with it.
  EXPECT_EQ(logouts[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(launcher.next_event("account"), (nlohmann::json{{"status", "signed_out"},
                                                            {"player", nullptr},
                                                            {"expires_at", nullptr},
                                                            {"pending", nullptr},
                                                            {"error", nullptr}}));
  // Logging out also sends the page an emptied friends list, after the account event.
  EXPECT_EQ(launcher.next_event("friends")["friends"], nlohmann::json::array());
  // A token left behind would be picked up by the restore at the next start.
  EXPECT_FALSE(stat_of(token_file_).exists);

  // Quitting first means the output is complete before it is searched for secrets.
  EXPECT_EQ(launcher.quit().text(), "exit status: 0");
  expect_no_secret_in(launcher.out());
  expect_no_secret_in(launcher.err());
}

TEST_F(SignInTest, BrowserSignInOpensTheSignInPage) {
  // Records the arguments of each call to open a link, so the test can see which page would have
  // opened.
  FakeOpener opener(home_);
  // The ampersand and the raw space are there on purpose: the address must reach the opener as one
  // argument, neither split nor escaped.
  const std::string authorize = "https://id.vexo.example/authorize?client=launcher&state=x y";
  service_.on("POST", "/v1/auth/login",
              vexo::testkit::Reply::json(200, nlohmann::json{{"login_id", "login-2"},
                                                             {"poll_secret", "poll-secret-1"},
                                                             {"interval", 30},
                                                             {"authorize_url", authorize}}
                                                  .dump()));
  service_.on("POST", "/v1/auth/poll", vexo::testkit::Reply::json(200, complete.dump()));
  auto launcher = start();

  auto reply = launcher.call("login_browser");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(opener.next_call(), std::vector<std::string>{authorize});

  // The browser flow polls every 2 s whatever interval the service gives.
  auto events = account_events_until(launcher, "signed_in");
  ASSERT_EQ(events.size(), 2u) << nlohmann::json(events);
  EXPECT_EQ(events[0]["status"], "signing_in");
  EXPECT_EQ(events[0]["pending"]["flow"], "code");
  EXPECT_EQ(events[0]["pending"]["authorize_url"], authorize);
  EXPECT_EQ(events[0]["pending"]["qr_svg"], nullptr);
  EXPECT_EQ(events[1]["status"], "signed_in");
  EXPECT_EQ(events[1]["player"]["gamename"], "Nova");

  EXPECT_EQ(requests_to("/v1/auth/login").at(0).body, R"({"flow":"code"})");
  EXPECT_EQ(requests_to("/v1/auth/poll").at(0).body,
            R"({"login_id":"login-2","poll_secret":"poll-secret-1"})");
  EXPECT_EQ(fs::read_file(token_file_), "rt-secret");
}

TEST_F(SignInTest, AFailedSignInShowsItsSentenceAndCancelClearsItOrAPendingSignIn) {
  // This answer has no expires_in, user_code or verification_uri_complete, and the sign-in must
  // still begin without them.
  service_.on(
      "POST", "/v1/auth/login",
      vexo::testkit::Reply::json(200, nlohmann::json{{"login_id", "login-3"},
                                                     {"poll_secret", "poll-secret-1"},
                                                     {"interval", 1},
                                                     {"verification_uri", "https://id.vexo.example/device"}}
                                          .dump()));
  service_.on("POST", "/v1/auth/poll",
              vexo::testkit::Reply::json(200, R"({"status":"failed","error":"You declined."})"));
  auto launcher = start();

  // The command succeeds as soon as the sign-in has begun. What the service decides later arrives
  // only as an event.
  ASSERT_TRUE(launcher.call("login_qr").ok);
  auto events = account_events_until(launcher, "signed_out");
  ASSERT_EQ(events.size(), 2u) << nlohmann::json(events);
  EXPECT_EQ(events[0]["status"], "signing_in");
  EXPECT_EQ(events[1]["pending"], nullptr);
  EXPECT_EQ(events[1]["error"], "You declined.");

  // Nothing is pending any more, yet cancelling still succeeds and sends an event, because there
  // is an error to clear.
  auto reply = launcher.call("cancel_login");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  auto cleared = launcher.next_event("account");
  EXPECT_EQ(cleared["status"], "signed_out");
  EXPECT_EQ(cleared["error"], nullptr);

  // A pending sign-in: cancel drops it.
  service_.on("POST", "/v1/auth/poll", vexo::testkit::Reply::json(200, R"({"status":"pending"})"));
  // Each poll now answers pending, so no reply from the service ends this sign-in before the
  // cancel does.
  ASSERT_TRUE(launcher.call("login_qr").ok);
  EXPECT_EQ(launcher.next_event("account")["status"], "signing_in");
  ASSERT_TRUE(launcher.call("cancel_login").ok);
  auto cancelled = launcher.next_event("account");
  EXPECT_EQ(cancelled["status"], "signed_out");
  EXPECT_EQ(cancelled["pending"], nullptr);
  EXPECT_EQ(launcher.call("snapshot").value["account"]["pending"], nullptr);
}

TEST_F(SignInTest, AStartThatFailsAnswersWithTheWholeChain) {
  service_.on("POST", "/v1/auth/login",
              vexo::testkit::Reply::json(503, R"({"message":"down for maintenance"})"));
  auto launcher = start();
  auto reply = launcher.call("login_qr");
  ASSERT_FALSE(reply.ok);
  // The text runs from the outside in: what was attempted and where, then the service's own
  // message, then the HTTP status.
  EXPECT_EQ(reply.value, "start a sign-in at " + service_.base_url() + ": down for maintenance (HTTP 503)");

  // A successful answer without authorize_url is still a failure for the browser flow, as there is
  // no page to open. The account must not be left in signing_in by it.
  service_.on("POST", "/v1/auth/login",
              vexo::testkit::Reply::json(200, R"({"login_id":"l","poll_secret":"s"})"));
  reply = launcher.call("login_browser");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "the session service returned no sign-in URL");
  EXPECT_EQ(launcher.call("snapshot").value["account"]["status"], "signed_out");
}

TEST_F(SignInTest, AStoredSessionIsRestoredAtStart) {
  fs::ensure_private_dir(token_file_.parent_path());
  // The newline at the end is not part of the token: the refresh request below must carry
  // rt-stored without it.
  fs::write_private_file(token_file_, "rt-stored\n");
  nlohmann::json renewed = complete;
  renewed.erase("status");
  // The service replaces the token on renewal, so a launcher that kept the old one on disk would
  // be caught by the last check.
  renewed["refresh_token"] = "rt-renewed";
  service_.on("POST", "/v1/auth/refresh", vexo::testkit::Reply::json(200, renewed.dump()));
  auto launcher = start();

  const auto snapshot = launcher.call("snapshot");
  EXPECT_EQ(snapshot.value["account"]["status"], "signed_in");
  EXPECT_EQ(snapshot.value["account"]["player"], signed_in_player);
  const auto refreshes = requests_to("/v1/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"rt-stored"})");
  // The account shows the session as soon as it is held; the new token is stored right after.
  wait_until([&] { return fs::read_file(token_file_) == "rt-renewed"; });
}

}  // namespace
}  // namespace vexo::testkit
