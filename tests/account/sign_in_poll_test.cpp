// The poll task of a sign-in and the two ways it ends, on the manual clock against the loopback
// fake service.
#include "account/sign_in_poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "tests/account/account_rig.hpp"

namespace vexo::account {
namespace {

using std::chrono::seconds;
using test_support::AccountRig;
using test_support::Reply;

// Follows the poll task of a sign-in from its first sleep to its end, by success, refusal,
// timeout, repeated failure or a cancel. PollRig prepares a pending sign-in and starts the task,
// and its steps then move the clock and wait until the task sleeps again or is finished. Between
// steps the tests count polls; at the end they compare the state, the stored token and the
// published events. An ending clears the pending sign-in and leaves either a session or an error
// sentence, except where a cancel or a sign-out overtakes it.
const nlohmann::json nova_json = {{"id", "p1"}, {"gamename", "Nova"}, {"gametag", "0042"}, {"level", 3}};

nlohmann::json complete_reply() {
  return {{"status", "complete"},
          {"session_token", "st-secret"},
          {"refresh_token", "rt-secret"},
          {"expires_at", 1767229200},
          {"player", nova_json}};
}

// What decoding nova_json has to give; the two must be changed together.
Player nova() {
  Player p;
  p.id = "p1";
  p.gamename = "Nova";
  p.gametag = "0042";
  p.level = 3;
  return p;
}

// A sign-in, attempt 1, pending since before the test, with its poll task under way.
class PollRig : public AccountRig {
 public:
  // Set by begin(), and step() reads through it, so begin() has to come first.
  std::shared_ptr<test_support::Pending<void>> task;

  // The replies, the attempt number and the pending sign-in are all in place before the task
  // starts, since the task checks them against its own attempt. The current state is copied and
  // then amended, so whatever a test has put there beforehand, such as an old refresh token, is
  // kept.
  void begin(std::int64_t interval_seconds, std::vector<Reply> replies) {
    on_sequence("/v1/auth/poll", std::move(replies));
    account->sign_in_attempt = 1;
    AccountState state = this->state();
    state.pending = PendingSignIn{.flow = "device", .expires_at = 1767226200};
    state.restoring = false;
    set_state(state);
    task = start(poll_sign_in(account, loop.clock(), 1, "login-1", "poll-secret-1", interval_seconds));
  }

  // Moves time on and lets the task do what it does then: a poll and its reply, or its end.
  void step(std::int64_t by) {
    loop.advance(seconds(by));
    // A step shorter than the interval returns at once, because the task is still asleep. A longer
    // one wakes it, and the count of sleepers is back at one only after the poll and its reply are
    // done.
    loop.pump_until([&] { return task->finished || loop.clock().sleepers() == 1; });
  }

  std::size_t polls() const { return requests_to("/v1/auth/poll").size(); }
};

TEST(PollSignIn, PollsEveryIntervalUntilCompleteThenStoresTheSessionAndItsToken) {
  PollRig rig;
  rig.begin(3, {Reply::json(200, R"({"status":"pending"})"), Reply::json(200, R"({"status":"pending"})"),
                Reply::json(200, complete_reply().dump())});
  // The first poll comes one whole interval after the start and not at once: none at 2 seconds,
  // one at 3, and the next at 6 and 9.
  rig.step(2);
  EXPECT_EQ(rig.polls(), 0u);
  rig.step(1);
  EXPECT_EQ(rig.polls(), 1u);
  rig.step(3);
  EXPECT_EQ(rig.polls(), 2u);
  // A "pending" reply changes nothing in the state and publishes nothing.
  EXPECT_TRUE(rig.account_events().empty());
  rig.step(3);
  ASSERT_TRUE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 3u);

  const AccountState state = rig.state();
  EXPECT_EQ(state.session_token, "st-secret");
  EXPECT_EQ(state.refresh_token, "rt-secret");
  EXPECT_EQ(state.expires_at, 1767229200);
  EXPECT_EQ(state.player, nova());
  EXPECT_EQ(state.pending, std::nullopt);
  EXPECT_EQ(state.error, std::nullopt);
  EXPECT_EQ(rig.stored_token(), "rt-secret");
  EXPECT_FALSE(std::filesystem::exists(rig.token_file()));
  ASSERT_EQ(rig.account_events().size(), 1u);
  EXPECT_EQ(rig.account_events()[0]["status"], "signed_in");
  EXPECT_EQ(rig.account_events()[0]["player"]["gamename"], "Nova");
  // The session has to be visible to other parts through current_account() too, which needs a
  // player besides the token.
  auto signed_in = rig.run(current_account(*rig.account));
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->session_token, "st-secret");
  rig.expect_secrets_kept({"st-secret", "rt-secret", "poll-secret-1"});
}

TEST(PollSignIn, TimesOutOnTheFirstWakePastSixHundredSeconds) {
  PollRig rig;
  // This one reply answers all 300 polls, since the last reply of a sequence is repeated.
  rig.begin(2, {Reply::json(200, R"({"status":"pending"})")});
  for (int i = 0; i < 300; ++i) rig.step(2);
  EXPECT_FALSE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 300u);  // the last one at 600 s, not yet past the deadline

  // The wake at 602 seconds is the first past the deadline, and the deadline is checked before
  // polling, so the count stays at 300.
  rig.step(2);
  ASSERT_TRUE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 300u);
  EXPECT_EQ(rig.state().error, "The sign-in timed out.");
  EXPECT_EQ(rig.state().pending, std::nullopt);
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
}

TEST(PollSignIn, AnIntervalPastTheDeadlineTimesOutWithoutAPoll) {
  PollRig rig;
  // The only wake comes at 601 seconds, one past the deadline, so the task ends without having
  // asked the service once.
  rig.begin(601, {Reply::json(200, R"({"status":"pending"})")});
  rig.step(600);
  EXPECT_FALSE(rig.task->finished);
  rig.step(1);
  ASSERT_TRUE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 0u);
  EXPECT_EQ(rig.state().error, "The sign-in timed out.");
}

TEST(PollSignIn, AnIntervalBeyondTheClocksRangeWaitsInsteadOfWrappingAround) {
  PollRig rig;
  // Added to the current time, this interval would overflow, and a wrapped wake time in the past
  // would make the task poll at once. It has to stay asleep, here for a simulated week.
  rig.begin(std::numeric_limits<std::int64_t>::max(), {Reply::json(200, R"({"status":"pending"})")});
  rig.step(7 * 24 * 3600);
  EXPECT_FALSE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 0u);
  EXPECT_EQ(rig.loop.clock().sleepers(), 1u);
}

TEST(PollSignIn, FourFailedPollsInARowAreAbsorbedAndTheFifthEndsTheSignIn) {
  PollRig rig;
  const Reply gone = Reply::json(404, R"({"message":"no such sign-in"})");
  const Reply pending = Reply::json(200, R"({"status":"pending"})");
  // A successful poll resets the count of failures. Four failures, a "pending", four more and
  // another "pending" are absorbed; then five in a row end the sign-in at the 15th poll, although
  // 13 polls failed in all.
  rig.begin(1,
            {gone, gone, gone, gone, pending, gone, gone, gone, gone, pending, gone, gone, gone, gone, gone});
  for (int i = 0; i < 14; ++i) rig.step(1);
  EXPECT_FALSE(rig.task->finished);
  EXPECT_TRUE(rig.account_events().empty());
  rig.step(1);
  ASSERT_TRUE(rig.task->finished);
  EXPECT_EQ(rig.polls(), 15u);
  // The sentence is built from the message and the status of the last failure.
  EXPECT_EQ(rig.state().error, "The sign-in was lost: no such sign-in (HTTP 404)");
  EXPECT_EQ(rig.state().pending, std::nullopt);
}

TEST(PollSignIn, EachEndingReplyLeavesItsSentence) {
  struct Case {
    nlohmann::json reply;
    std::string error;
  };
  // The status is compared exactly, so "Pending" is unknown, and a missing status reads as an
  // empty one. An unknown status is quoted with its quotes, newlines and backslashes escaped. An
  // empty error text counts as none and gives way to the general sentence, just as an empty
  // session token counts as missing.
  const std::vector<Case> cases = {
      {{{"status", "failed"}, {"error", "You turned the sign-in down."}}, "You turned the sign-in down."},
      {{{"status", "failed"}}, "The sign-in failed."},
      {{{"status", "failed"}, {"error", ""}}, "The sign-in failed."},
      {{{"status", "Pending"}}, "The session service returned \"Pending\"."},
      {nlohmann::json::object(), "The session service returned \"\"."},
      {{{"status", "odd \"one\"\n\\"}}, "The session service returned \"odd \\\"one\\\"\\n\\\\\"."},
      // "complete" without a session token is no session.
      {{{"status", "complete"}, {"refresh_token", "rt-secret"}, {"player", nova_json}},
       "The session service returned an incomplete session."},
      {{{"status", "complete"}, {"session_token", ""}},
       "The session service returned an incomplete session."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    PollRig rig;
    rig.begin(2, {Reply::json(200, c.reply.dump())});
    rig.step(2);
    ASSERT_TRUE(rig.task->finished);
    const AccountState state = rig.state();
    EXPECT_EQ(state.error, c.error);
    EXPECT_EQ(state.pending, std::nullopt);
    EXPECT_EQ(state.session_token, std::nullopt);
    // The incomplete reply did carry a refresh token, but without a session token none of it may
    // be kept.
    EXPECT_EQ(state.refresh_token, std::nullopt);
    EXPECT_EQ(rig.stored_token(), std::nullopt);
    ASSERT_EQ(rig.account_events().size(), 1u);
    EXPECT_EQ(rig.account_events()[0]["status"], "signed_out");
    EXPECT_EQ(rig.account_events()[0]["error"], c.error);
    rig.expect_secrets_kept({"rt-secret"});
  }
}

TEST(PollSignIn, ACompleteReplyMayLackTheRefreshTokenThePlayerOrTheExpiry) {
  PollRig rig;
  int stores = 0;
  // Counts writes to the keystore, which tells a token that was left alone from one that was
  // written again with the same value.
  rig.store.on_set = [&] { ++stores; };
  rig.store.passwords[test_support::token_key] = "rt-old";
  AccountState state;
  state.refresh_token = "rt-old";
  // This must come before begin(), which builds the pending state on top of the one it finds.
  rig.set_state(state);
  rig.begin(2, {Reply::json(200, R"({"status":"complete","session_token":"st-secret"})")});
  rig.step(2);
  ASSERT_TRUE(rig.task->finished);

  state = rig.state();
  EXPECT_EQ(state.session_token, "st-secret");
  // A reply without a refresh token leaves the old one in place, in the state and in the keystore,
  // so the session can still be renewed. The missing expiry becomes 0, which the renewal loop
  // treats as due on its next pass.
  EXPECT_EQ(state.refresh_token, "rt-old");
  EXPECT_EQ(state.expires_at, 0);
  EXPECT_EQ(state.player, std::nullopt);
  EXPECT_EQ(stores, 0);
  EXPECT_EQ(rig.stored_token(), "rt-old");
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_in"});
  // Signed in, but without a player there is no session for the other parts.
  EXPECT_EQ(rig.run(current_account(*rig.account)), std::nullopt);
}

TEST(PollSignIn, ATokenThatCannotBeStoredAnywhereStillSignsIn) {
  PollRig rig;
  rig.store.set_fails = "no keyring here";
  // A file where the secrets folder belongs: the fallback cannot be written either.
  std::filesystem::create_directories(rig.secrets.parent_path());
  // An ordinary file now has the name of the folder, so no token file can be created beneath it
  // and the fallback fails after the keystore has.
  fs::write_atomic(rig.secrets, "");
  rig.begin(2, {Reply::json(200, complete_reply().dump())});
  rig.step(2);
  ASSERT_TRUE(rig.task->finished);

  EXPECT_EQ(rig.state().session_token, "st-secret");
  EXPECT_EQ(rig.state().refresh_token, "rt-secret");
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_in"});
  const auto warnings = rig.log.find(
      "the refresh token could not be stored; this sign-in will not survive a restart", log::target::account);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_TRUE(warnings[0].field("err").has_value());
  // The keystore is tried first and its failure is logged before the file is attempted, so both
  // lines appear for one sign-in.
  EXPECT_EQ(rig.log.find("no OS keystore; keeping the refresh token in a file instead").size(), 1u);
  rig.expect_secrets_kept({"st-secret", "rt-secret"});
}

// The attempt is compared under the write lock: a cancel or a sign-out that comes while an ending
// poll waits for the lock wins, whichever way the poll ends.
TEST(PollSignIn, ACancelOrSignOutWhileTheEndingPollAwaitsTheLockWins) {
  for (bool complete : {true, false}) {
    for (bool by_sign_out : {false, true}) {
      SCOPED_TRACE(std::string(complete ? "complete" : "failed") + (by_sign_out ? ", sign-out" : ", cancel"));
      PollRig rig;
      rig.begin(
          1, {Reply::json(200, complete ? complete_reply().dump() : R"({"status":"failed","error":"No."})")});

      // A reader holds the state while the reply comes in, so the poll queues for the write lock.
      auto reader = rig.account->state.try_read();
      ASSERT_TRUE(reader);
      rig.loop.advance(seconds(1));
      // Taking another read lock fails once a writer is queued, even though only a reader holds
      // the state. That is the sign that the reply has come and the poll now waits for the write
      // lock.
      rig.loop.pump_until([&] { return !rig.account->state.try_read().has_value(); });
      // The poll is already ahead in the queue, so the cancel or the sign-out wins only if the
      // poll compares its attempt after it gets the lock. A comparison made before the wait would
      // let it store its session or its error.
      auto ender = rig.start(by_sign_out ? sign_out(*rig.account) : cancel_login(*rig.account));
      reader.reset();
      rig.loop.pump_until([&] { return rig.task->finished && ender->finished; });

      const AccountState state = rig.state();
      EXPECT_EQ(state.session_token, std::nullopt);
      EXPECT_EQ(state.refresh_token, std::nullopt);
      EXPECT_EQ(state.error, std::nullopt);
      EXPECT_EQ(state.pending, std::nullopt);
      EXPECT_EQ(rig.stored_token(), std::nullopt);
      // One event and not two: the overtaken poll ends without publishing anything.
      EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    }
  }
}

}  // namespace
}  // namespace vexo::account
