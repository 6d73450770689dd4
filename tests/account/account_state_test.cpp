/*
 * Pins the exact JSON that an account state is published as, and checks the account's reading
 * functions against states written straight into it. The first test serializes hand-built states
 * without a loop; the fixture's tests run account_view, current_account or emit_account to the end
 * on the test loop. Expected JSON is compared as whole text, so key order and the writing of nulls
 * count too. full_player and full_player_json describe the same player and have to change
 * together.
 */
#include "account/account_state.hpp"
#include "account/account.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::account {
namespace {

// Filled by position: the four numbers at the end are level, xp, xp_into_level and
// xp_for_next_level, as full_player_json shows.
Player full_player() {
  return Player{"p1", "uuid-1", "Nova", "0042", "Nova#0042", "https://cdn.example/a.png", {"tester", "admin"},
                7,    1200,     200,    500};
}

const std::string full_player_json =
    R"({"id":"p1","vexo_uuid":"uuid-1","gamename":"Nova","gametag":"0042","game_id":"Nova#0042",)"
    R"("avatar_url":"https://cdn.example/a.png","roles":["tester","admin"],"level":7,"xp":1200,)"
    R"("xp_into_level":200,"xp_for_next_level":500})";

// A device-flow sign-in: the authorize URL is absent and the other optional parts are set, the
// reverse of the code-flow value in the first test.
PendingSignIn qr_pending() {
  return PendingSignIn{"device",
                       std::nullopt,
                       "ABCD-EFGH",
                       "https://id.example/device",
                       "https://id.example/device?code=ABCD-EFGH",
                       "<svg/>",
                       1700000600};
}

struct ViewCase {
  std::string name;
  AccountState state;
  std::string json;
};

TEST(AccountJson, EachStatusIsWrittenWithEveryKey) {
  AccountState signed_in;
  signed_in.session_token = "session-secret";
  signed_in.refresh_token = "refresh-secret";
  signed_in.expires_at = 1700003600;
  signed_in.player = full_player();
  signed_in.restoring = false;

  // A new sign-in does not displace the account already held: the status stays signed_in and the
  // pending block is written beside the player.
  AccountState signed_in_with_pending = signed_in;
  signed_in_with_pending.pending = qr_pending();

  AccountState no_player = signed_in;
  no_player.player.reset();

  // Only the id is set, so empty strings, an empty role list and zeros have to be written out, not
  // dropped or turned into null.
  AccountState bare_player = signed_in;
  bare_player.player = Player{};
  bare_player.player->id = "p2";

  // restoring keeps its initial value here; the pending sign-in takes precedence, so the status is
  // signing_in.
  AccountState signing_in_during_restore;
  signing_in_during_restore.pending = PendingSignIn{
      "code",    "https://id.example/login?x=1", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      1700000600};

  // A refresh token without a session token does not count as signed in.
  AccountState refresh_only;
  refresh_only.refresh_token = "refresh-secret";
  refresh_only.restoring = false;

  AccountState failed;
  failed.restoring = false;
  // The quotes and the line feed have to come out as JSON escapes; the raw string in the case list
  // holds them with their backslashes.
  failed.error = "The sign-in \"timed\" out.\n";

  const std::string qr_pending_json =
      R"({"flow":"device","authorize_url":null,"user_code":"ABCD-EFGH",)"
      R"("verification_uri":"https://id.example/device",)"
      R"("verification_uri_complete":"https://id.example/device?code=ABCD-EFGH","qr_svg":"<svg/>",)"
      R"("expires_at":1700000600})";

  const std::vector<ViewCase> cases = {
      {"start", AccountState{},
       R"({"status":"restoring","player":null,"expires_at":null,"pending":null,"error":null})"},
      {"signed in", signed_in,
       R"({"status":"signed_in","player":)" + full_player_json +
           R"(,"expires_at":1700003600,"pending":null,"error":null})"},
      {"signed in with a new sign-in pending", signed_in_with_pending,
       R"({"status":"signed_in","player":)" + full_player_json + R"(,"expires_at":1700003600,"pending":)" +
           qr_pending_json + R"(,"error":null})"},
      {"signed in without a player", no_player,
       R"({"status":"signed_in","player":null,"expires_at":1700003600,"pending":null,"error":null})"},
      {"level 0 and no avatar", bare_player,
       R"({"status":"signed_in","player":{"id":"p2","vexo_uuid":"","gamename":"","gametag":"","game_id":"",)"
       R"("avatar_url":"","roles":[],"level":0,"xp":0,"xp_into_level":0,"xp_for_next_level":0},)"
       R"("expires_at":1700003600,"pending":null,"error":null})"},
      {"browser sign-in while restoring", signing_in_during_restore,
       R"({"status":"signing_in","player":null,"expires_at":null,"pending":{"flow":"code",)"
       R"("authorize_url":"https://id.example/login?x=1","user_code":null,"verification_uri":null,)"
       R"("verification_uri_complete":null,"qr_svg":null,"expires_at":1700000600},"error":null})"},
      {"refresh token only", refresh_only,
       R"({"status":"signed_out","player":null,"expires_at":null,"pending":null,"error":null})"},
      {"failed sign-in", failed,
       R"({"status":"signed_out","player":null,"expires_at":null,"pending":null,)"
       R"("error":"The sign-in \"timed\" out.\n"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    serialize_account_state(view_of(c.state), out);
    EXPECT_EQ(out, c.json) << c.name;
  }
}

class AccountTest : public ::testing::Test {
 protected:
  // The guard is a temporary, so the lock is held just for the assignment and is free again before
  // a task runs on the loop. Call this while no task holds the state.
  void set_state(AccountState state) { *account_->state.try_write().value() = std::move(state); }

  // Members go in reverse order: the account, which is handed this sink, is released before the
  // loop and the sink.
  std::shared_ptr<testkit::RecordingSink> handle_ = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop_;
  // The HTTP client is null, which is enough as long as the tests just read and publish state.
  std::shared_ptr<Account> account_ = std::make_shared<Account>(*handle_, nullptr, "/tmp/app/secrets");
};

TEST_F(AccountTest, StartsRestoringWithNothingHeld) {
  EXPECT_EQ(account_->sign_in_attempt.load(), 0u);
  EXPECT_EQ(account_->secrets, "/tmp/app/secrets");
  auto view = loop_.run(account_view(*account_));
  EXPECT_EQ(view, AccountView{});
  // The comparison above would still hold if the defaults of state and view changed together, so
  // the status is also named outright.
  EXPECT_EQ(view.status, AccountStatus::Restoring);
}

TEST_F(AccountTest, CurrentAccountNeedsTokenAndPlayer) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::optional<Player> player;
    bool signed_in;
  };
  const std::vector<Case> cases = {
      {"both", "session-secret", full_player(), true},
      {"token without player", "session-secret", std::nullopt, false},
      {"player without token", std::nullopt, full_player(), false},
      {"neither", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    AccountState state;
    state.session_token = c.token;
    // Set in all four cases, to show that it makes up for neither a missing session token nor a
    // missing player.
    state.refresh_token = "refresh-secret";
    state.player = c.player;
    set_state(state);
    auto current = loop_.run(current_account(*account_));
    ASSERT_EQ(current.has_value(), c.signed_in) << c.name;
    if (current) {
      EXPECT_EQ(current->session_token, "session-secret");
      EXPECT_EQ(current->player, full_player());
    }
  }
}

TEST_F(AccountTest, EmitAccountPublishesTheViewWithoutTokens) {
  AccountState state;
  state.session_token = "session-secret";
  state.refresh_token = "refresh-secret";
  state.expires_at = 1700003600;
  state.player = full_player();
  set_state(state);

  loop_.run(emit_account(*account_));

  auto payloads = handle_->payloads("account");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], R"({"status":"signed_in","player":)" + full_player_json +
                             R"(,"expires_at":1700003600,"pending":null,"error":null})");
  // Both token values contain "secret", so one search covers the two.
  EXPECT_EQ(payloads[0].find("secret"), std::string::npos);
  // Counts events of every name, so it also shows that writing the state published nothing by
  // itself.
  EXPECT_EQ(handle_->sent().size(), 1u);
}

}  // namespace
}  // namespace vexo::account
