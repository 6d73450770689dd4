#include "account/session.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "account/secrets.hpp"
#include "account/session_requests.hpp"
#include "account/session_time.hpp"
#include "account/sign_in_poll.hpp"
#include "account/token_storage.hpp"
#include "support/async/blocking.hpp"
#include "support/log.hpp"
#include "support/unix_time.hpp"

namespace vexo::account {
namespace {

boost::asio::awaitable<std::optional<std::string>> held_refresh_token(Account& account) {
  auto state = co_await account.state.read();
  co_return state->refresh_token;
}

boost::asio::awaitable<bool> renew_with(Account& account, std::string refresh_token) {
  LoginPollResponse reply;
  try {
    reply = co_await request_refresh(*account.client, account.service_url, refresh_token);
  } catch (...) {
    throw Error::from_current().with_context("renew the session");
  }
  // A reply without a session token is no session: storing it would leave the player signed in
  // with nothing to sign requests with.
  if (reply.session_token.empty()) {
    throw Error("the session service returned an incomplete session").context("renew the session");
  }
  co_return co_await complete_sign_in(account, std::move(reply),
                                      SessionClaim::renewal(std::move(refresh_token)));
}

void reset(AccountState& state) {
  state = AccountState{};
  state.restoring = false;
}

// The part of a sign-out after the state was reset: the storage follows the state, then the page.
boost::asio::awaitable<void> finish_sign_out(Account& account) {
  try {
    co_await save_refresh_token(account);
  } catch (const std::exception&) {
    // Only a session stored since the reset can make this store instead of clear; its own
    // completion has reported whether its token could be kept.
  }
  co_await emit_account(account);
}

// Signs out only while the account still holds `refresh_token`: a rejection of a session that a
// sign-out or a newer session has already replaced is dropped. The attempt moves on under the same
// lock as the check, so a sign-in under way is abandoned only when the sign-out happens; `announce`
// runs there too, so the sign-out is announced before anything of it happens, and only when it does.
boost::asio::awaitable<bool> sign_out_holding(Account& account, std::string refresh_token,
                                              std::function<void()> announce) {
  {
    auto state = co_await account.state.write();
    if (state->refresh_token != refresh_token) co_return false;
    announce();
    account.sign_in_attempt.fetch_add(1);
    account.player_changes.bump();
    reset(*state);
  }
  co_await finish_sign_out(account);
  co_return true;
}

enum class Outcome { Renewed, Dropped, Rejected, Failed };

struct Pass {
  Outcome outcome;
  std::optional<Error> error;  // for Rejected and Failed
};

// The field err of the account's log events: the outermost message alone.
std::string err_of(const Pass& pass) { return pass.error ? pass.error->message() : std::string(); }

// One renewal as the restore and the loop make it: a rejection is logged by `log_rejection` and
// signs out.
boost::asio::awaitable<Pass> renew_and_settle(Account& account,
                                              std::function<void(const Pass&)> log_rejection) {
  std::optional<std::string> token = co_await held_refresh_token(account);
  if (!token) co_return Pass{Outcome::Failed, Error("there is no refresh token to renew with")};
  std::optional<Error> failure;
  try {
    const bool stored = co_await renew_with(account, *token);
    co_return Pass{stored ? Outcome::Renewed : Outcome::Dropped, std::nullopt};
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (failure->is(ErrorKind::Cancelled)) throw *failure;
  if (!is_rejection(*failure)) co_return Pass{Outcome::Failed, std::move(failure)};
  Pass rejected{Outcome::Rejected, std::move(failure)};
  // The references stay good: `rejected` and `log_rejection` live in this frame until the sign-out ends.
  const bool signed_out =
      co_await sign_out_holding(account, std::move(*token), [&] { log_rejection(rejected); });
  if (!signed_out) rejected.outcome = Outcome::Dropped;
  co_return rejected;
}

}  // namespace

boost::asio::awaitable<bool> renew_session(Account& account) {
  std::optional<std::string> token = co_await held_refresh_token(account);
  if (!token) throw Error("there is no refresh token to renew with");
  co_return co_await renew_with(account, std::move(*token));
}

bool is_rejection(const Error& error) {
  const std::string text = error.text();
  return text.find("HTTP 401") != std::string::npos || text.find("invalid_grant") != std::string::npos;
}

boost::asio::awaitable<void> restore_session(std::shared_ptr<Account> account) {
  // The credential store and the secrets file both block: a bus call, a file read.
  std::optional<std::string> stored = co_await async::blocking(
      [&account] { return load_refresh_token(account->secrets, account->credentials); });
  if (stored) {
    {
      auto state = co_await account->state.write();
      state->refresh_token = std::move(stored);
    }
    const Pass pass = co_await renew_and_settle(*account, [](const Pass& rejected) {
      log::info(log::target::account, "the stored session was rejected; signing in again",
                {{"err", err_of(rejected)}});
    });
    switch (pass.outcome) {
      case Outcome::Renewed:
        log::info(log::target::account, "restored the previous session");
        break;
      case Outcome::Failed:
        log::warn(log::target::account, "could not restore the session yet; will try again",
                  {{"err", err_of(pass)}});
        break;
      case Outcome::Rejected:  // logged before the sign-out
      case Outcome::Dropped:
        break;
    }
  }
  co_await finish_restoring(*account);
}

boost::asio::awaitable<void> renew_session_loop(std::shared_ptr<Account> account, async::Clock& clock) {
  for (;;) {
    co_await clock.sleep_for(renewal_period);
    bool due = false;
    {
      auto state = co_await account->state.read();
      if (state->session_token) {
        due = state->expires_at &&
              unix_seconds(clock.wall_now()) >= saturating_add(*state->expires_at, -renewal_margin_seconds);
      } else {
        due = state->refresh_token.has_value();
      }
    }
    if (!due) continue;

    std::optional<Pass> pass;
    try {
      pass = co_await renew_and_settle(*account, [](const Pass& rejected) {
        log::warn(log::target::account, "the session was rejected; signing out", {{"err", err_of(rejected)}});
      });
    } catch (const std::exception& e) {
      Error error = Error::from(e);
      if (error.is(ErrorKind::Cancelled)) throw;
      pass = Pass{Outcome::Failed, std::move(error)};
    }
    switch (pass->outcome) {
      case Outcome::Renewed:
        log::info(log::target::account, "session renewed");
        break;
      case Outcome::Failed:
        log::warn(log::target::account, "renewal failed; will try again", {{"err", err_of(*pass)}});
        break;
      case Outcome::Rejected:  // logged before the sign-out
      case Outcome::Dropped:
        break;
    }
  }
}

boost::asio::awaitable<void> finish_restoring(Account& account) {
  {
    auto state = co_await account.state.write();
    state->restoring = false;
  }
  co_await emit_account(account);
}

boost::asio::awaitable<void> sign_out(Account& account) {
  account.sign_in_attempt.fetch_add(1);
  account.player_changes.bump();
  {
    auto state = co_await account.state.write();
    reset(*state);
  }
  co_await finish_sign_out(account);
}

boost::asio::awaitable<void> log_out(Account& account) {
  std::optional<std::string> token = co_await held_refresh_token(account);
  if (token) {
    co_await send_logout(*account.client, account.service_url, std::move(*token));
  }
  co_await sign_out(account);
}

}  // namespace vexo::account
