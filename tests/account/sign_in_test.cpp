// Starting and cancelling a sign-in, on the manual clock against the loopback fake service.
#include "account/sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "account/qr.hpp"
#include "account/session.hpp"
#include "tests/account/account_rig.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/launcher_client.hpp"

namespace vexo::account {
namespace {

using test_support::AccountRig;
using test_support::Reply;
using test_support::start_time;

// The fake replies and the expected states both use these two addresses. The complete one carries
// the user code, so a test can tell from the rendered SVG which of the two went into the QR code.
const std::string device_uri = "https://id.vexo.example/device";
const std::string device_uri_complete = "https://id.vexo.example/device?code=ABCD-EFGH";

// A complete reply for the device flow, used as the baseline that single tests alter. Its 300
// seconds give an expiry of start_time + 300, and its interval of 5 puts the first poll five
// seconds after the start.
nlohmann::json qr_login() {
  return {{"login_id", "login-1"},
          {"poll_secret", "poll-secret-1"},
          {"expires_in", 300},
          {"interval", 5},
          {"user_code", "ABCD-EFGH"},
          {"verification_uri", device_uri},
          {"verification_uri_complete", device_uri_complete}};
}

// A pending sign-in with a code, SVG and expiry that no reply in these tests produces. A failed
// start that overwrote or cleared the stored one would therefore show up in a comparison.
PendingSignIn earlier_pending() {
  return PendingSignIn{"device", std::nullopt, "OLD", device_uri, std::nullopt, "<svg/>", start_time + 10};
}

// The number of polls sent so far.
std::size_t polls(const AccountRig& rig) { return rig.requests_to("/v1/auth/poll").size(); }

// Follows one device start from the login request through the stored state and the published event
// to the polls, with the manual clock deciding when each poll falls due.
TEST(StartSignIn, QrStartStoresThePendingSignInPublishesItAndPollsAtTheServiceInterval) {
  AccountRig rig;
  // The old error is there so that the check for an empty one after the start proves that a
  // successful start clears it.
  rig.set_state(AccountState{.error = "The sign-in failed.", .restoring = false});
  rig.service.on("POST", "/v1/auth/login", Reply::json(200, qr_login().dump()));
  rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));

  rig.run(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Device));

  // The second field is the address for the browser flow and stays empty here. The SVG is rendered
  // from the complete address, so scanning it also hands over the user code.
  const PendingSignIn expected{"device",        std::nullopt,        "ABCD-EFGH",
                               device_uri,      device_uri_complete, render_qr_svg(device_uri_complete),
                               start_time + 300};
  EXPECT_EQ(rig.state().pending, expected);
  EXPECT_EQ(rig.state().error, std::nullopt);
  // A start takes the next attempt number, here 0 to 1. A later cancel moves the number on, and
  // that is how an older start or poll task learns that it has been overtaken.
  EXPECT_EQ(rig.account->sign_in_attempt.load(), 1u);
  ASSERT_EQ(rig.account_events().size(), 1u);
  EXPECT_EQ(rig.account_events()[0]["status"], "signing_in");
  EXPECT_EQ(rig.account_events()[0]["pending"]["qr_svg"], expected.qr_svg);
  EXPECT_EQ(rig.account_events()[0]["error"], nullptr);
  const auto login = rig.requests_to("/v1/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"flow":"device"})");

  // The interval also applies before the first poll: nothing at 4 seconds, one poll at 5 and the
  // second at 10.
  rig.advance_and_settle(std::chrono::seconds(4), 1);
  EXPECT_EQ(polls(rig), 0u);
  rig.advance_and_settle(std::chrono::seconds(1), 1);
  ASSERT_EQ(polls(rig), 1u);
  rig.advance_and_settle(std::chrono::seconds(5), 1);
  const auto sent = rig.requests_to("/v1/auth/poll");
  // The exact count comes first because the loop below would pass without checking anything if no
  // poll had been recorded.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& poll : sent)
    EXPECT_EQ(poll.body, R"({"login_id":"login-1","poll_secret":"poll-secret-1"})");
  rig.expect_secrets_kept({"poll-secret-1", "login-1"});
}

// Runs the same device start with altered replies. Missing, zero and negative values all fall back
// to 600 seconds of life and a poll every 2 seconds, while 1 is already accepted as it stands.
TEST(StartSignIn, ExpiryIntervalAndQrAddressFollowTheReply) {
  struct Case {
    std::string name;
    nlohmann::json changes;  // merged into the QR reply; null removes a key
    std::int64_t expires_at;
    std::int64_t interval;
    std::string qr_url;
  };
  // Added to start_time this would overflow a signed 64-bit integer, so the last case expects the
  // expiry to stop at the maximum. Its valid interval of 3 must still be used unchanged.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"both missing",
       {{"expires_in", nullptr}, {"interval", nullptr}},
       start_time + 600,
       2,
       device_uri_complete},
      {"both zero", {{"expires_in", 0}, {"interval", 0}}, start_time + 600, 2, device_uri_complete},
      {"both negative", {{"expires_in", -5}, {"interval", -1}}, start_time + 600, 2, device_uri_complete},
      {"one second each", {{"expires_in", 1}, {"interval", 1}}, start_time + 1, 1, device_uri_complete},
      {"only the plain address", {{"verification_uri_complete", nullptr}}, start_time + 300, 5, device_uri},
      // The sum saturates instead of overflowing.
      {"an expiry past the range", {{"expires_in", max}, {"interval", 3}}, max, 3, device_uri_complete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case starts the clock, the stored state and the recorded requests afresh,
    // so poll counts do not carry over from the case before.
    AccountRig rig;
    nlohmann::json reply = qr_login();
    // Merge-patch rules apply: a null in the changes deletes the key from the reply instead of
    // sending null. The "both missing" case thus really tests absent keys.
    reply.merge_patch(c.changes);
    rig.service.on("POST", "/v1/auth/login", Reply::json(200, reply.dump()));
    rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));

    rig.run(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Device));
    const auto pending = rig.state().pending;
    // Has to stop the test when nothing is pending, since the lines below dereference the
    // optional.
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->expires_at, c.expires_at);
    EXPECT_EQ(pending->qr_svg, render_qr_svg(c.qr_url));
    // Both addresses are kept for the page whichever one the code carries.
    EXPECT_EQ(pending->verification_uri, device_uri);
    EXPECT_EQ(pending->user_code, "ABCD-EFGH");

    // Checks that the poll does not come early. For an interval of 5 the clock moves 4 seconds
    // without a poll and the next second brings it; for an interval of 1 there is no whole second
    // to wait before that.
    if (c.interval > 1) {
      rig.advance_and_settle(std::chrono::seconds(c.interval - 1), 1);
      EXPECT_EQ(polls(rig), 0u);
    }
    rig.advance_and_settle(std::chrono::seconds(1), 1);
    EXPECT_EQ(polls(rig), 1u);
  }
}

// The browser flow opens the sign-in page through the desktop's opener; a stand-in takes its place.
class BrowserSignIn : public ::testing::Test {
 protected:
  // The order of these members matters: the opener and the PATH value are both built from home_,
  // so it must be constructed first and is destroyed last.
  testkit::LauncherHome home_;
  testkit::FakeOpener opener_{home_};
  shell::test_support::ScopedEnv path_{"PATH", (home_.bin().string() + ":" + std::getenv("PATH")).c_str()};
};

// Unlike the device flow, the browser flow ignores the interval in the reply. The service asks for
// 5 seconds here, yet polls are expected at 2 and 4 seconds.
TEST_F(BrowserSignIn, OpensTheAuthorizeUrlAndPollsEveryTwoSecondsWhateverTheServiceAsks) {
  AccountRig rig;
  // The space in the state value shows that the address reaches the opener as one unchanged
  // argument, neither split nor re-encoded.
  const std::string url = "https://id.vexo.example/authorize?client=launcher&state=a b";
  rig.service.on("POST", "/v1/auth/login",
                 Reply::json(200, nlohmann::json{{"login_id", "login-2"},
                                                 {"poll_secret", "poll-secret-2"},
                                                 {"interval", 5},
                                                 {"authorize_url", url},
                                                 {"verification_uri", device_uri}}
                                      .dump()));
  rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));

  rig.run(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Code));
  EXPECT_EQ(opener_.next_call(), std::vector<std::string>{url});
  // With no expires_in in the reply the default of 600 seconds applies. The user code and the SVG
  // stay empty because this flow shows no QR code, but the verification address is still kept.
  EXPECT_EQ(rig.state().pending, (PendingSignIn{"code", url, std::nullopt, device_uri, std::nullopt,
                                                std::nullopt, start_time + 600}));
  EXPECT_EQ(rig.requests_to("/v1/auth/login").at(0).body, R"({"flow":"code"})");

  rig.advance_and_settle(std::chrono::seconds(1), 1);
  EXPECT_EQ(polls(rig), 0u);
  rig.advance_and_settle(std::chrono::seconds(1), 1);
  EXPECT_EQ(polls(rig), 1u);
  rig.advance_and_settle(std::chrono::seconds(2), 1);
  EXPECT_EQ(polls(rig), 2u);
}

// Holds back the reply to a first start, cancels it meanwhile and then lets the reply in. The
// start must notice that its attempt number is out of date before it opens a page, stores a
// pending sign-in or begins to poll.
TEST_F(BrowserSignIn, AStartOvertakenWhileItsRequestWasOutOpensAndStoresNothing) {
  AccountRig rig;
  rig.set_state(AccountState{.restoring = false});
  testkit::Gate gate;
  // The counter is atomic because the handler runs on another thread than the test: it blocks at
  // the gate while the test goes on. Its value also ends up in the address, which tells the two
  // starts apart.
  std::atomic<int> logins = 0;
  rig.service.on("POST", "/v1/auth/login", [&](const test_support::RecordedRequest&) {
    // The first start's reply waits until the test lets it go; the second one's comes at once.
    if (++logins == 1) gate.wait();
    return Reply::json(200, nlohmann::json{{"login_id", "login-" + std::to_string(logins)},
                                           {"poll_secret", "poll-secret"},
                                           {"authorize_url",
                                            "https://id.vexo.example/authorize?n=" + std::to_string(logins)}}
                                .dump());
  });
  rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));

  // Started without waiting for its end, because it cannot finish before the gate opens.
  auto first = rig.start(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Code));
  // The cancel must come while the request is out. Without this wait it could run before the
  // service had received anything, and the late reply would go untested.
  rig.wait_for_requests(1);
  rig.run(cancel_login(*rig.account));
  gate.open();
  rig.loop.pump_until([&] { return first->finished; });
  first->get();

  EXPECT_EQ(rig.state().pending, std::nullopt);
  // The one status comes from the cancel. A "signing_in" here would mean that the overtaken start
  // had still published its result.
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
  EXPECT_EQ(rig.loop.clock().sleepers(), 0u) << "a poll task was started for the overtaken start";

  // The next start opens its own page, and nothing was opened before it.
  rig.run(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Code));
  EXPECT_EQ(opener_.next_call(), std::vector<std::string>{"https://id.vexo.example/authorize?n=2"});
}

// The same race for the device flow, once ended by a cancel and once by a sign-out. Both must
// outdate the running start, and both publish a single "signed_out".
TEST(StartSignIn, AStartOvertakenByACancelOrASignOutStoresNothing) {
  for (bool by_sign_out : {false, true}) {
    SCOPED_TRACE(by_sign_out ? "sign-out" : "cancel");
    AccountRig rig;
    rig.set_state(AccountState{.restoring = false});
    testkit::Gate gate;
    rig.service.on("POST", "/v1/auth/login", [&](const test_support::RecordedRequest&) {
      gate.wait();
      return Reply::json(200, qr_login().dump());
    });

    auto start = rig.start(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Device));
    rig.wait_for_requests(1);
    if (by_sign_out) {
      rig.run(sign_out(*rig.account));
    } else {
      rig.run(cancel_login(*rig.account));
    }
    gate.open();
    rig.loop.pump_until([&] { return start->finished; });
    start->get();

    EXPECT_EQ(rig.state().pending, std::nullopt);
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    // A sleeper on the manual clock would be a poll task waiting for its interval, so zero shows
    // that none was started.
    EXPECT_EQ(rig.loop.clock().sleepers(), 0u);
  }
}

// Each case makes the start fail at a different step, from the HTTP status through decoding and
// the completeness checks to the address itself. An earlier pending sign-in must survive all of
// them.
TEST(StartSignIn, AFailedStartChangesAndPublishesNothing) {
  struct Case {
    std::string name;
    SignInFlow flow;
    Reply reply;
    std::string error;  // the whole chain; "..." at the end: a prefix
  };
  // The address comes to 2424 characters, 24 before the run of letters, which is more than the QR
  // encoder accepts. The failure has to arrive as an error of the start.
  const std::string long_url = "https://id.vexo.example/" + std::string(2400, 'a');
  // Has the login id and the secret and so passes the completeness check, but lacks both
  // addresses. The device flow then misses its verification URL and the browser flow its sign-in
  // URL, which gives two different messages.
  const nlohmann::json no_uris = {{"login_id", "l"}, {"poll_secret", "s"}, {"user_code", "X"}};
  const std::vector<Case> cases = {
      {"refused", SignInFlow::Device, Reply::json(500, ""), "start a sign-in at {base}: HTTP 500 (HTTP 500)"},
      {"refused with a message", SignInFlow::Code, Reply::json(429, R"({"message":"slow down"})"),
       "start a sign-in at {base}: slow down (HTTP 429)"},
      {"undecodable", SignInFlow::Device, Reply::json(200, R"({"login_id":5})"),
       "start a sign-in at {base}: decode the reply from {base}/v1/auth/login: ..."},
      {"no login id", SignInFlow::Device,
       Reply::json(200, R"({"poll_secret":"s","verification_uri":"https://x"})"),
       "the session service returned an incomplete sign-in"},
      {"empty poll secret", SignInFlow::Code,
       Reply::json(200, R"({"login_id":"l","poll_secret":"","authorize_url":"https://x"})"),
       "the session service returned an incomplete sign-in"},
      {"no verification URL", SignInFlow::Device, Reply::json(200, no_uris.dump()),
       "the session service returned no verification URL"},
      {"a URL too long for a code", SignInFlow::Device,
       Reply::json(
           200,
           nlohmann::json{{"login_id", "l"}, {"poll_secret", "s"}, {"verification_uri", long_url}}.dump()),
       "encode the sign-in URL as a QR code: ..."},
      {"no sign-in URL", SignInFlow::Code, Reply::json(200, no_uris.dump()),
       "the session service returned no sign-in URL"},
      {"a file path", SignInFlow::Code,
       Reply::json(200, R"({"login_id":"l","poll_secret":"s","authorize_url":"file:///etc/passwd"})"),
       "refusing to open file:///etc/passwd"},
      {"upper-case scheme", SignInFlow::Code,
       Reply::json(200, R"({"login_id":"l","poll_secret":"s","authorize_url":"HTTPS://id.vexo.example"})"),
       "refusing to open HTTPS://id.vexo.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    const AccountState before{.pending = earlier_pending(), .restoring = false};
    rig.set_state(before);
    rig.service.on("POST", "/v1/auth/login", c.reply);

    const Error error = rig.failure_of(start_sign_in(rig.account, rig.loop.clock(), c.flow));
    std::string expected = c.error;
    // The fake service's address is known at run time only, so it is filled in here. The loop is
    // needed because the "undecodable" text holds the placeholder twice; 6 is the length of
    // "{base}".
    for (auto at = expected.find("{base}"); at != std::string::npos; at = expected.find("{base}")) {
      expected.replace(at, 6, rig.service.base_url());
    }
    // Where the text goes on with a library's own wording, the three dots are cut off and the rest
    // is compared as a prefix.
    if (expected.ends_with("...")) {
      EXPECT_TRUE(error.text().starts_with(expected.substr(0, expected.size() - 3))) << error.text();
    } else {
      EXPECT_EQ(error.text(), expected);
    }
    EXPECT_EQ(rig.state().pending, before.pending);
    EXPECT_TRUE(rig.account_events().empty());
    // A failed start still uses up an attempt number. With no sleeper and a single request, it has
    // neither begun to poll nor tried again.
    EXPECT_EQ(rig.account->sign_in_attempt.load(), 1u);
    EXPECT_EQ(rig.loop.clock().sleepers(), 0u);
    EXPECT_EQ(rig.service.request_count(), 1u);
  }
}

// The fake service would complete the sign-in on the first poll, so a poll task that outlived the
// cancel would be seen as a session token and a third event.
TEST(CancelLogin, DropsThePendingSignInAndTheErrorAndItsPollTaskEndsUnheard) {
  AccountRig rig;
  rig.set_state(AccountState{.error = "The sign-in failed.", .restoring = false});
  rig.service.on("POST", "/v1/auth/login", Reply::json(200, qr_login().dump()));
  rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"complete","session_token":"st"})"));
  rig.run(start_sign_in(rig.account, rig.loop.clock(), SignInFlow::Device));

  rig.run(cancel_login(*rig.account));
  EXPECT_EQ(rig.state().pending, std::nullopt);
  EXPECT_EQ(rig.state().error, std::nullopt);
  // The start took number 1 and the cancel took 2, so the sleeping poll task, which belongs to 1,
  // is out of date.
  EXPECT_EQ(rig.account->sign_in_attempt.load(), 2u);
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"signing_in", "signed_out"}));

  // The poll task wakes after its interval, sees the attempt moved on and ends without a poll.
  rig.loop.advance(std::chrono::seconds(5));
  EXPECT_EQ(rig.loop.clock().sleepers(), 0u);
  EXPECT_EQ(polls(rig), 0u);
  EXPECT_EQ(rig.state().session_token, std::nullopt);
  EXPECT_EQ(rig.account_events().size(), 2u);
}

// A cancel does not depend on a pending sign-in: it still takes an attempt number, clears the
// message left by a timeout and publishes the state.
TEST(CancelLogin, WithNothingPendingStillClearsTheErrorAndPublishes) {
  AccountRig rig;
  rig.set_state(AccountState{.error = "The sign-in timed out.", .restoring = false});
  rig.run(cancel_login(*rig.account));
  EXPECT_EQ(rig.state().error, std::nullopt);
  EXPECT_EQ(rig.account->sign_in_attempt.load(), 1u);
  ASSERT_EQ(rig.account_events().size(), 1u);
  // Compared as text, so the order of the keys counts too, and empty fields must be sent as null
  // instead of being left out.
  EXPECT_EQ(rig.handle->payloads("account")[0],
            R"({"status":"signed_out","player":null,"expires_at":null,"pending":null,"error":null})");
}

}  // namespace
}  // namespace vexo::account
