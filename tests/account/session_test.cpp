// Restoring, renewing and ending the session, on the manual clock against the loopback fake service.
#include "account/session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "account/sign_in_poll.hpp"
#include "tests/account/account_rig.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/resident_memory.hpp"

namespace vexo::account {
namespace {

using std::chrono::seconds;
using test_support::AccountRig;
using test_support::Reply;
using test_support::start_time;

// Exercises restoring, renewing and ending a session, with a scripted service for the replies and
// a manual clock for the waiting. A typical test seeds the keystore, the token file or the account
// state, scripts a reply, lets the session code act, and then compares four places that must
// agree: the state, the stored token, the published statuses and the log. Restoring and logging
// out are run to their end, while the renewal loop is started first and then moved on by advancing
// the clock. The order matters there, since the loop acts only when its sleep of 30 seconds is
// over. Tests of races hold back a reply or a lock so that a sign-out lands in the middle of a
// renewal.
constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();

const nlohmann::json player_json = {{"id", "p1"}, {"gamename", "Nova"}, {"gametag", "0042"}};

// The default expiry lies an hour ahead, so a session renewed with it is not due again on the next
// pass. Passing 0 makes the new session due at once, which keeps the loop renewing.
std::string renewed(std::int64_t expires_at = start_time + 3600) {
  return nlohmann::json{{"session_token", "st-new"},
                        {"refresh_token", "rt-new"},
                        {"expires_at", expires_at},
                        {"player", player_json}}
      .dump();
}

// The "-old" tokens differ from the "-new" ones in renewed(), so a test can tell a kept session
// from a replaced one. An expiry of 0 makes the session due on the first pass, while nullopt means
// that no expiry is held and the loop leaves the session alone.
AccountState signed_in(std::optional<std::int64_t> expires_at) {
  Player player;
  player.id = "p1";
  AccountState state;
  state.session_token = "st-old";
  state.refresh_token = "rt-old";
  state.expires_at = expires_at;
  state.player = player;
  state.restoring = false;
  return state;
}

// Counts the requests that reached the service, so renewals that were answered with a failure are
// included.
std::size_t renewals(const AccountRig& rig) { return rig.requests_to("/v1/auth/refresh").size(); }

TEST(RestoreSession, WithNothingStoredSendsNothingAndEndsRestoring) {
  AccountRig rig;
  // Building the rig publishes nothing, so the single "signed_out" below comes from the restore
  // itself.
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{});
  rig.run(restore_session(rig.account));
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_FALSE(rig.state().restoring);
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
}

TEST(RestoreSession, AStoredTokenThatTheServiceAcceptsSignsIn) {
  AccountRig rig;
  // Both places hold a token, and they differ, so the request body shows which one was used: the
  // keystore wins over the file.
  rig.store.passwords[test_support::token_key] = "rt-stored";
  rig.write_token_file("rt-left-over");
  rig.service.on("POST", "/v1/auth/refresh", Reply::json(200, renewed()));

  rig.run(restore_session(rig.account));

  const auto sent = rig.requests_to("/v1/auth/refresh");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"rt-stored"})");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  // A restore that renews publishes twice, whereas a failure that keeps the token publishes once.
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"signed_in", "signed_in"}));
  EXPECT_EQ(rig.state().session_token, "st-new");
  EXPECT_EQ(rig.state().expires_at, start_time + 3600);
  EXPECT_EQ(rig.stored_token(), "rt-new");
  // The file is removed once the keystore holds the new token, so a later start cannot pick up the
  // stale "rt-left-over".
  EXPECT_FALSE(std::filesystem::exists(rig.token_file()));
  EXPECT_EQ(rig.log.find("restored the previous session", log::target::account).size(), 1u);
  rig.expect_secrets_kept({"rt-stored", "rt-new", "st-new"});
}

TEST(RestoreSession, ATokenFromTheFallbackFileIsRenewedToo) {
  AccountRig rig;
  // The blanks and the newline around the token must be stripped before it is sent. The keystore
  // is empty here, which is what makes the restore turn to the file.
  rig.write_token_file("  rt-file\n");
  rig.service.on("POST", "/v1/auth/refresh", Reply::json(200, renewed()));
  rig.run(restore_session(rig.account));
  EXPECT_EQ(rig.requests_to("/v1/auth/refresh").at(0).body, R"({"refresh_token":"rt-file"})");
  EXPECT_EQ(rig.state().session_token, "st-new");
}

TEST(RestoreSession, ARejectedTokenSignsOutAndLeavesNothingStored) {
  // A 401 counts as a rejection whatever its body, even an empty one. A 400 does so when its
  // message is "invalid_grant"; with another message it is a passing failure, as the next test
  // shows.
  for (const Reply& reply : {Reply::json(401, R"({"message":"expired"})"), Reply::json(401, ""),
                             Reply::json(400, R"({"message":"invalid_grant"})")}) {
    SCOPED_TRACE(reply.body);
    AccountRig rig;
    rig.store.passwords[test_support::token_key] = "rt-stored";
    // The file holds a token of its own, so signing out has to clear both places; a token left in
    // either would be tried again at the next start.
    rig.write_token_file("rt-file");
    rig.service.on("POST", "/v1/auth/refresh", reply);

    rig.run(restore_session(rig.account));

    EXPECT_EQ(rig.state().refresh_token, std::nullopt);
    EXPECT_EQ(rig.stored_token(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(rig.token_file()));
    EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"signed_out", "signed_out"}));
    const auto lines =
        rig.log.find("the stored session was rejected; signing in again", log::target::account);
    ASSERT_EQ(lines.size(), 1u);
    // At start a rejection is logged as Info, while the same rejection in the renewal loop is
    // logged as Warn.
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].field("err"), "renew the session");
    rig.expect_secrets_kept({"rt-stored", "rt-file"});
  }
}

TEST(RestoreSession, APassingFailureKeepsTheTokenForTheLoop) {
  for (const Reply& reply : {Reply::json(503, ""), Reply::json(400, R"({"message":"try later"})"),
                             // No session token: not a session, so nothing to keep but the old token.
                             Reply::json(200, R"({"refresh_token":"rt-other","player":{"id":"p1"}})")}) {
    SCOPED_TRACE(std::to_string(reply.status) + " " + reply.body);
    AccountRig rig;
    rig.store.passwords[test_support::token_key] = "rt-stored";
    rig.service.on("POST", "/v1/auth/refresh", reply);

    rig.run(restore_session(rig.account));

    // The token stays both in the state and in the keystore: the loop renews from the state, and a
    // restart restores from the keystore. In the third case "rt-other" must replace neither.
    EXPECT_EQ(rig.state().refresh_token, "rt-stored");
    EXPECT_EQ(rig.state().session_token, std::nullopt);
    EXPECT_EQ(rig.state().player, std::nullopt);
    EXPECT_EQ(rig.stored_token(), "rt-stored");
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    const auto lines =
        rig.log.find("could not restore the session yet; will try again", log::target::account);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].field("err"), "renew the session");
    rig.expect_secrets_kept({"rt-stored", "rt-other"});
  }
}

TEST(RestoreSession, AfterAnUnavailableServiceTheLoopRenewsOnItsFirstPass) {
  AccountRig rig;
  rig.store.passwords[test_support::token_key] = "rt-stored";
  rig.on_sequence("/v1/auth/refresh", {Reply::json(503, ""), Reply::json(200, renewed())});
  rig.run(restore_session(rig.account));
  ASSERT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});

  rig.start(renew_session_loop(rig.account, rig.loop.clock()));
  // The loop sleeps before its first pass, so nothing is sent after 29 seconds and the request
  // goes out at 30. The one renewal counted until then is the failed one from the restore.
  rig.advance_and_settle(seconds(29), 1);
  EXPECT_EQ(renewals(rig), 1u);
  rig.advance_and_settle(seconds(1), 1);
  EXPECT_EQ(renewals(rig), 2u);
  // The state holds a refresh token but no session token and no expiry, and that alone makes the
  // renewal due.
  EXPECT_EQ(rig.requests_to("/v1/auth/refresh")[1].body, R"({"refresh_token":"rt-stored"})");
  EXPECT_EQ(rig.state().session_token, "st-new");
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"signed_out", "signed_in"}));
  EXPECT_EQ(rig.stored_token(), "rt-new");
  EXPECT_EQ(rig.log.find("session renewed", log::target::account).size(), 1u);
}

TEST(RenewSessionLoop, RenewsOnThePassThatFindsTheSessionWithinFiveMinutesOfItsExpiry) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> expires_at;  // as held when the first pass comes, 30 s after the start
    bool renewed;
  };
  // What counts is the time left when the pass comes, not when the loop starts. With an expiry of
  // start_time + 330, 300 seconds are left at the first pass and the session is renewed; with
  // start_time + 331, 301 are left and it is not.
  const std::int64_t first_pass = start_time + 30;
  // The limit of 300 seconds is inclusive, and an expiry already past is due as well. Zero needs
  // no rule of its own, since it lies far in the past. A missing expiry is different: with a
  // session token held, it means not due.
  const std::vector<Case> cases = {
      {"301 s left", first_pass + 301, false},  {"300 s left", first_pass + 300, true},
      {"expired", first_pass - 10, true},       {"no expiry in the reply", 0, true},
      {"the lowest expiry", int64_min, true},  // the subtraction saturates rather than wrapping
      {"the highest expiry", int64_max, false}, {"no expiry held", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.set_state(signed_in(c.expires_at));
    rig.service.on("POST", "/v1/auth/refresh", Reply::json(200, renewed()));
    rig.start(renew_session_loop(rig.account, rig.loop.clock()));
    rig.advance_and_settle(seconds(30), 1);
    EXPECT_EQ(renewals(rig), c.renewed ? 1u : 0u);
    EXPECT_EQ(rig.state().session_token, c.renewed ? "st-new" : "st-old");
    if (c.renewed) {
      EXPECT_EQ(rig.requests_to("/v1/auth/refresh")[0].body, R"({"refresh_token":"rt-old"})");
    }
  }
}

TEST(RenewSessionLoop, ASessionWithoutExpiryIsRenewedEveryThirtySeconds) {
  AccountRig rig;
  rig.set_state(signed_in(0));
  // The reply again carries an expiry of 0, so the renewed session is due at once and only the
  // sleep between passes spaces the requests.
  rig.service.on("POST", "/v1/auth/refresh", Reply::json(200, renewed(0)));
  rig.start(renew_session_loop(rig.account, rig.loop.clock()));
  for (std::size_t pass = 1; pass <= 3; ++pass) {
    // Checking at 29 seconds and again at 30 pins the interval from both sides. In the second
    // round the count is still 1 at 59 seconds and becomes 2 at 60.
    rig.advance_and_settle(seconds(29), 1);
    EXPECT_EQ(renewals(rig), pass - 1);
    rig.advance_and_settle(seconds(1), 1);
    EXPECT_EQ(renewals(rig), pass);
  }
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"signed_in", "signed_in", "signed_in"}));
  EXPECT_EQ(rig.log.find("session renewed", log::target::account).size(), 3u);
}

TEST(RenewSessionLoop, NothingIsRenewedWithoutATokenAndNoFailureEndsTheLoop) {
  AccountRig rig;
  // Neither token is held, so the passes find nothing to renew and the scripted replies stay
  // unused for the second half of the test.
  rig.set_state(AccountState{.restoring = false});
  rig.on_sequence("/v1/auth/refresh", {Reply::json(503, ""), Reply::json(200, renewed())});
  rig.start(renew_session_loop(rig.account, rig.loop.clock()));
  rig.advance_and_settle(seconds(60), 1);
  EXPECT_EQ(rig.service.request_count(), 0u);

  // Only a refresh token held: due on every pass, and a failed pass does not end the loop.
  AccountState refresh_only{.refresh_token = "rt-old", .restoring = false};
  rig.set_state(refresh_only);
  rig.advance_and_settle(seconds(30), 1);
  EXPECT_EQ(renewals(rig), 1u);
  EXPECT_EQ(rig.log.find("renewal failed; will try again").size(), 1u);
  // The second scripted reply succeeds. That it is fetched at all shows that the loop went back to
  // sleep after the 503 instead of ending.
  rig.advance_and_settle(seconds(30), 1);
  EXPECT_EQ(renewals(rig), 2u);
  EXPECT_EQ(rig.state().session_token, "st-new");
}

TEST(RenewSessionLoop, ARejectionSignsOutAndAnyOtherFailureChangesNothing) {
  struct Case {
    std::string name;
    Reply reply;
    bool rejected;
  };
  // The code "invalid_grant" counts as a rejection in the "message" field and not in "error". A
  // 403 is no rejection either, and a 200 that cannot be decoded or lacks a session token is
  // treated like an outage, so the user stays signed in.
  const std::vector<Case> cases = {
      {"401", Reply::json(401, R"({"message":"session revoked"})"), true},
      {"invalid_grant", Reply::json(400, R"({"error":"invalid_grant"})"), false},
      {"invalid_grant message", Reply::json(400, R"({"message":"invalid_grant"})"), true},
      {"503", Reply::json(503, "down"), false},
      {"403", Reply::json(403, R"({"message":"HTTP 4O1"})"), false},
      {"undecodable", Reply::json(200, "not json"), false},
      // A reply without a session token is no session: the old one stays until the next pass.
      {"no session token", Reply::json(200, R"({"refresh_token":"rt-other","expires_at":99})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.set_state(signed_in(0));
    // The keystore starts with the token that the state holds, so the checks below can tell
    // whether it was cleared or left alone.
    rig.store.passwords[test_support::token_key] = "rt-old";
    rig.service.on("POST", "/v1/auth/refresh", c.reply);
    rig.start(renew_session_loop(rig.account, rig.loop.clock()));
    rig.advance_and_settle(seconds(30), 1);
    ASSERT_EQ(renewals(rig), 1u);

    const std::string message =
        c.rejected ? "the session was rejected; signing out" : "renewal failed; will try again";
    const auto lines = rig.log.find(message, log::target::account);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].field("err"), "renew the session");
    if (c.rejected) {
      EXPECT_EQ(rig.state().refresh_token, std::nullopt);
      EXPECT_EQ(rig.stored_token(), std::nullopt);
      EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    } else {
      EXPECT_EQ(rig.state().session_token, "st-old");
      EXPECT_EQ(rig.state().refresh_token, "rt-old");
      EXPECT_EQ(rig.state().expires_at, 0);
      EXPECT_EQ(rig.stored_token(), "rt-old");
      // A failed renewal leaves the session as it was, so there is no change to publish.
      EXPECT_TRUE(rig.account_events().empty());
    }
    rig.expect_secrets_kept({"st-old", "rt-old", "rt-other"});
  }
}

// The line that announces a sign-out comes before any of its work: here the clearing of the stored token
// logs too (the keystore entry cannot be deleted), and it comes second.
TEST(SessionRejection, IsLoggedBeforeTheSignOutItAnnounces) {
  const std::string cleared = "could not clear the keystore entry";
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "restore" : "renewal loop");
    AccountRig rig;
    rig.store.passwords[test_support::token_key] = "rt-old";
    // The failing delete makes the clearing of the token write a log line, which gives the
    // announcement something to be ordered against.
    rig.store.delete_fails = "the keystore is locked";
    rig.service.on("POST", "/v1/auth/refresh", Reply::json(401, R"({"message":"revoked"})"));
    std::string announced;
    if (at_start) {
      announced = "the stored session was rejected; signing in again";
      rig.run(restore_session(rig.account));
    } else {
      announced = "the session was rejected; signing out";
      rig.set_state(signed_in(0));
      rig.start(renew_session_loop(rig.account, rig.loop.clock()));
      rig.advance_and_settle(seconds(30), 1);
    }
    std::vector<std::string> order;
    // Other log lines may come before, between or after these two, so the rest is filtered out and
    // only their relative order is compared.
    for (const auto& event : rig.log.events()) {
      if (event.message == announced || event.message == cleared) order.push_back(event.message);
    }
    EXPECT_EQ(order, (std::vector<std::string>{announced, cleared}));
    // The sign-out still resets the state when the keystore refuses the delete.
    EXPECT_EQ(rig.state().refresh_token, std::nullopt);
  }
}

// A renewal whose reply comes after a sign-out is dropped, whether it brings a session or a rejection.
TEST(RenewSessionLoop, ARenewalThatFinishesAfterASignOutIsDropped) {
  for (const Reply& reply : {Reply::json(200, renewed()), Reply::json(401, "")}) {
    SCOPED_TRACE(reply.status);
    AccountRig rig;
    testkit::Gate gate;
    rig.set_state(signed_in(0));
    rig.store.passwords[test_support::token_key] = "rt-old";
    // The handler holds its reply until the gate opens, which leaves the renewal in flight while
    // the test signs out.
    rig.service.on("POST", "/v1/auth/refresh", [&](const test_support::RecordedRequest&) {
      gate.wait();
      return reply;
    });
    rig.start(renew_session_loop(rig.account, rig.loop.clock()));
    // The clock is advanced without settling, because the loop cannot get back to its sleep while
    // the reply is held back.
    rig.loop.advance(seconds(30));
    // The sign-out must come after the request has arrived. Without this wait it could reset the
    // state first, and the loop would find no token to renew.
    rig.wait_for_requests(1);

    rig.run(sign_out(*rig.account));
    // A new sign-in under way must not be abandoned by the stale renewal either.
    rig.account->sign_in_attempt = 7;
    AccountState signing_in = rig.state();
    signing_in.pending = PendingSignIn{.flow = "device", .expires_at = start_time + 600};
    rig.set_state(signing_in);
    gate.open();
    // The loop sleeps again only after it has dealt with the late reply, so one sleeper means that
    // the checks below see the final state.
    rig.loop.pump_until([&] { return rig.loop.clock().sleepers() == 1; });

    EXPECT_EQ(rig.state().session_token, std::nullopt);
    EXPECT_EQ(rig.state().refresh_token, std::nullopt);
    EXPECT_TRUE(rig.state().pending.has_value());
    // The pending sign-in and its attempt number both survive, so the poll task of that sign-in
    // would still count as the current one.
    EXPECT_EQ(rig.account->sign_in_attempt.load(), 7u);
    EXPECT_EQ(rig.stored_token(), std::nullopt);
    // The single event comes from sign_out() above; the dropped renewal adds none, even when its
    // reply is a 401.
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    EXPECT_TRUE(rig.log.find("session renewed").empty());
    EXPECT_TRUE(rig.log.find("the session was rejected; signing out").empty());
  }
}

// The storage is written from the state when the write's turn comes: a sign-out that resets the
// state before a renewal's turn at the storage keeps the renewed token out of it altogether.
TEST(RenewSession, ATokenRenewedJustBeforeASignOutNeverReachesTheStorage) {
  AccountRig rig;
  rig.set_state(signed_in(0));
  std::vector<std::string> stores;
  // Recording the calls catches a token that was written and then deleted again, which a look at
  // the stored token afterwards would miss.
  rig.store.on_set = [&] { stores.push_back("set"); };
  rig.service.on("POST", "/v1/auth/refresh", Reply::json(200, renewed()));

  // Another write holds the turn while the renewal stores its session and the sign-out follows.
  auto turn = rig.account->token_storage.try_lock();
  ASSERT_TRUE(turn);
  auto renewal = rig.start(renew_session(*rig.account));
  // The new session reaches the state before the storage is written. The renewal gets this far
  // while the turn is held, and then has to wait for it.
  rig.loop.pump_until(
      [&] { return rig.state_meets([](const AccountState& s) { return s.session_token == "st-new"; }); });
  auto out = rig.start(sign_out(*rig.account));
  turn.reset();
  rig.loop.pump_until([&] { return renewal->finished && out->finished; });

  // The renewal still reports success, since the service did renew the session; the sign-out that
  // overtook it is no failure.
  EXPECT_TRUE(renewal->get());
  EXPECT_TRUE(stores.empty());
  EXPECT_EQ(rig.stored_token(), std::nullopt);
  EXPECT_EQ(rig.state().refresh_token, std::nullopt);
}

// Answers every request with `length` spaces, made up as they are written: with a head that
// announces them, or (`declared` false) with a body that runs until the connection closes.
class EndlessReply {
 public:
  // Port 0 lets the system pick a free port, which base_url() reads back from the acceptor. The
  // thread starts in the initializer list and uses the other members through `this`.
  EndlessReply(std::uint64_t length, bool declared)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}),
        thread_([this, length, declared] { serve(length, declared); }) {}
  // The flag is set before the connection is made, because accept() blocks and would not notice
  // the flag by itself. The connection wakes it, serve() sees the flag and returns, and the join
  // ends. An error from the connect is ignored through `ec`.
  ~EndlessReply() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  // The thread holds a pointer to this object, so a copy could not take it over.
  EndlessReply(const EndlessReply&) = delete;
  EndlessReply& operator=(const EndlessReply&) = delete;

  std::string base_url() const {
    return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port());
  }
  // Counts the bytes of body handed to the socket and not the head. It may run ahead of what the
  // client has read, by as much as the socket buffers hold.
  std::uint64_t written() const { return written_; }

 private:
  // Serves one connection at a time with blocking calls. An inner loop ends when the client hangs
  // up, which sets `ec`, or when the destructor sets the flag.
  void serve(std::uint64_t length, bool declared) {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::string head;
      char data[4096];
      // The blank line that ends the head may be split between two reads, so the search covers all
      // that was gathered and not just the last piece.
      while (!ec && head.find("\r\n\r\n") == std::string::npos) {
        const auto n = socket.read_some(boost::asio::buffer(data), ec);
        head.append(data, n);
      }
      const std::string framing =
          declared ? fmt::format("Content-Length: {}\r\n", length) : std::string("Connection: close\r\n");
      boost::asio::write(
          socket,
          boost::asio::buffer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + framing + "\r\n"),
          ec);
      // One block of 64 KiB is sent over and over, 32768 times for 2 GiB. The server lives in the
      // process whose memory the test measures, so building the whole body would spoil the figure.
      const std::string block(64 * 1024, ' ');
      for (std::uint64_t sent = 0; !ec && sent < length && !stopping_;) {
        // The minimum is taken in 64 bits and narrowed afterwards; the block size bounds it, so
        // the cast loses nothing. The last piece is shorter when the length is no multiple of the
        // block.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - sent));
        const auto n = boost::asio::write(socket, boost::asio::buffer(block, piece), ec);
        sent += n;
        written_ += n;
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> written_{0};
  // Declared last on purpose: members are built in the order of their declaration, and the thread
  // uses the acceptor and both atomics as soon as it starts.
  std::thread thread_;
};

TEST(RenewSession, AnAnswerOfTwoGibibytesIsCutOffAndLeavesMemoryBounded) {
  constexpr std::uint64_t two_gib = 2ull * 1024 * 1024 * 1024;
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "until the close");
    EndlessReply service(two_gib, declared);
    AccountRig rig;
    // A second account is needed because the one in the rig talks to the fake service; this one
    // points at the endless server and borrows the client, the secrets path and the store of the
    // rig.
    auto account =
        std::make_shared<Account>(*rig.handle, rig.client, rig.secrets, service.base_url(), &rig.store);
    **account->state.try_write() = signed_in(0);
    // The peak is reset in each round, so the second case is not measured against the high point
    // of the first.
    vexo::testkit::reset_peak_resident();
    const auto before = vexo::testkit::resident_kib();
    // The placeholder text matches neither expected message, so a renewal that succeeds fails the
    // comparison below too.
    Error error("none");
    try {
      rig.run(renew_session(*account));
      ADD_FAILURE() << "the renewal succeeded";
    } catch (const Error& e) {
      error = e;
    }
    const auto peak = vexo::testkit::peak_resident_kib();
    // A declared length past the cap is refused at the head; a body cut off at the cap counts as
    // one that broke off, and empty it does not decode.
    EXPECT_EQ(error.text(),
              declared
                  ? std::string("renew the session: the reply body is larger than the limit of 4194304 bytes")
                  : fmt::format("renew the session: decode the reply from {}/v1/auth/refresh: EOF while "
                                "parsing a value at line 1 column 0",
                                service.base_url()));
    // The figures are in KiB, so the bound is 64 MiB: ample room above the reply limit of 4 MiB,
    // and far below the 2 GiB that buffering the whole body would take.
    EXPECT_LT(peak - before, 64u * 1024) << "grew from " << before << " KiB to " << peak << " KiB";
    // Less than 512 MiB was written, so the client hung up early instead of reading on and
    // throwing the rest away.
    EXPECT_LT(service.written(), two_gib / 4);
    EXPECT_EQ(account->state.try_read().value()->session_token, "st-old");
  }
}

TEST(LogOut, TellsTheServiceThenSignsOutWhateverItAnswers) {
  // A 500 must not keep the user signed in: the reply has no say in whether the local session is
  // cleared.
  for (const Reply& reply : {Reply::json(200, "{}"), Reply::json(500, "oops")}) {
    SCOPED_TRACE(reply.status);
    AccountRig rig;
    rig.set_state(signed_in(start_time + 3600));
    rig.store.passwords[test_support::token_key] = "rt-old";
    rig.write_token_file("rt-old");
    rig.service.on("POST", "/v1/auth/logout", reply);

    rig.run(log_out(*rig.account));

    const auto sent = rig.requests_to("/v1/auth/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"refresh_token":"rt-old"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(rig.state().session_token, std::nullopt);
    EXPECT_EQ(rig.state().refresh_token, std::nullopt);
    EXPECT_EQ(rig.stored_token(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(rig.token_file()));
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
    EXPECT_TRUE(rig.log.find("could not clear the keystore entry").empty());
  }
}

TEST(LogOut, WhileSignedOutSendsNothingAndStillResetsAndPublishes) {
  AccountRig rig;
  // The token lies in the file alone and the state holds none, so the service is not told about
  // it, but the file is deleted all the same.
  rig.write_token_file("rt-file");
  rig.run(log_out(*rig.account));
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_FALSE(rig.state().restoring);
  EXPECT_FALSE(std::filesystem::exists(rig.token_file()));
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
}

TEST(LogOut, DuringASignInDropsItAndItsPollTaskEndsWithoutAnError) {
  AccountRig rig;
  // Were this reply fetched, it would leave "No." as the error in the state, so the empty error
  // below shows that the poll was never made.
  rig.service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"failed","error":"No."})"));
  // The number must match the attempt passed to poll_sign_in() below; the task counts as current
  // only while the two are equal.
  rig.account->sign_in_attempt = 1;
  rig.set_state(AccountState{.pending = PendingSignIn{.flow = "code", .expires_at = start_time + 600},
                             .restoring = false});
  auto poll = rig.start(poll_sign_in(rig.account, rig.loop.clock(), 1, "login-1", "secret", 2));
  rig.run(log_out(*rig.account));
  // The task sleeps through the sign-out. At 2 seconds it wakes, finds that its attempt is no
  // longer the current one and ends before it sends a request.
  rig.loop.advance(seconds(2));
  rig.loop.pump_until([&] { return poll->finished; });
  EXPECT_EQ(rig.requests_to("/v1/auth/poll").size(), 0u);
  EXPECT_EQ(rig.state().error, std::nullopt);
  EXPECT_EQ(rig.state().pending, std::nullopt);
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"signed_out"});
}

}  // namespace
}  // namespace vexo::account
