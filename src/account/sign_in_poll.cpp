#include "account/sign_in_poll.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

#include "account/session_requests.hpp"
#include "account/session_time.hpp"
#include "account/token_storage.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::account {

bool SessionClaim::holds(const Account& account, const AccountState& state) const {
  if (const auto* attempt = std::get_if<std::uint64_t>(&claim_))
    return account.sign_in_attempt.load() == *attempt;
  return state.refresh_token == std::get<std::string>(claim_);
}

boost::asio::awaitable<void> poll_sign_in(std::shared_ptr<Account> account, async::Clock& clock,
                                          std::uint64_t attempt, std::string login_id,
                                          std::string poll_secret, std::int64_t interval_seconds) {
  const auto deadline = clock.wall_now() + sign_in_deadline;
  const std::string poll_url = account->service_url + std::string(poll_route);
  const PollRequest body{std::move(login_id), std::move(poll_secret)};
  int failures = 0;
  for (;;) {
    co_await clock.sleep_until(steady_after(clock.now(), interval_seconds));
    if (account->sign_in_attempt.load() != attempt) co_return;

    std::string message;
    if (clock.wall_now() > deadline) {
      message = "The sign-in timed out.";
    } else {
      std::optional<LoginPollResponse> reply;
      std::string lost;
      try {
        reply = co_await request_poll(*account->client, poll_url, body);
      } catch (const std::exception& e) {
        Error error = Error::from(e);
        // Shutting down is no failed poll: the task just ends.
        if (error.is(ErrorKind::Cancelled)) throw;
        lost = error.text();
      }
      if (!reply) {
        if (++failures <= tolerated_poll_failures) continue;
        message = "The sign-in was lost: " + lost;
      } else {
        failures = 0;
        if (reply->status == "pending") continue;
        if (reply->status == "failed") {
          message = reply->error.empty() ? "The sign-in failed." : reply->error;
        } else if (reply->status != "complete") {
          message = fmt::format("The session service returned {}.", text::debug_quoted(reply->status));
        } else if (reply->session_token.empty()) {
          // Storing it would show the player as signed in with nothing to sign requests with.
          message = "The session service returned an incomplete session.";
        } else {
          co_await complete_sign_in(*account, std::move(*reply), SessionClaim::sign_in(attempt));
          co_return;
        }
      }
    }
    co_await fail_sign_in(*account, attempt, std::move(message));
    co_return;
  }
}

boost::asio::awaitable<void> fail_sign_in(Account& account, std::uint64_t attempt, std::string message) {
  if (account.sign_in_attempt.load() != attempt) co_return;
  {
    auto state = co_await account.state.write();
    // A cancel, a new start or a sign-out may have come while the lock was awaited.
    if (account.sign_in_attempt.load() != attempt) co_return;
    state->pending.reset();
    state->error = std::move(message);
  }
  co_await emit_account(account);
}

boost::asio::awaitable<bool> complete_sign_in(Account& account, LoginPollResponse reply, SessionClaim claim) {
  const bool new_refresh_token = !reply.refresh_token.empty();
  {
    auto state = co_await account.state.write();
    if (!claim.holds(account, *state)) co_return false;
    const bool held = state->session_token && state->player;
    if (!held || !reply.player || state->player->id != reply.player->id) account.player_changes.bump();
    state->session_token = std::move(reply.session_token);
    state->player = std::move(reply.player);
    state->expires_at = reply.expires_at;
    state->pending.reset();
    state->error.reset();
    if (new_refresh_token) state->refresh_token = std::move(reply.refresh_token);
  }
  if (new_refresh_token) {
    try {
      co_await save_refresh_token(account);
    } catch (const std::exception& e) {
      log::warn(log::target::account,
                "the refresh token could not be stored; this sign-in will not survive a restart",
                {{"err", Error::from(e).message()}});
    }
  }
  co_await emit_account(account);
  co_return true;
}

}  // namespace vexo::account
