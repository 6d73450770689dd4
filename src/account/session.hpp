// Keeping the session alive and ending it: the start-up restore from the stored refresh token,
// the renewal loop, sign-out (the one way a session ends) and the account's half of logging out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "account/account.hpp"
#include "support/async/clock.hpp"
#include "support/error.hpp"

namespace vexo::account {

inline constexpr std::chrono::seconds renewal_period{30};
// A session is renewed in the first pass that finds it this close to its expiry, or past it.
inline constexpr std::int64_t renewal_margin_seconds = 300;

// Renews the session with the refresh token held. True when the new session was stored, false
// when the account no longer held that token by the time the reply came (a sign-out, or another
// session, came first) and the reply was dropped. Fails with "there is no refresh token to renew
// with", or with "renew the session" over the request's error, or over "the session service
// returned an incomplete session" for a reply without a session token.
boost::asio::awaitable<bool> renew_session(Account& account);

// Whether the service refused the session itself ("HTTP 401" or "invalid_grant" anywhere in the
// error's text), rather than failed in passing.
bool is_rejection(const Error& error);

// Once at start: brings back the previous run's session from the stored refresh token, then ends
// the "restoring" status. A rejected token signs out; a passing failure keeps it for the loop.
boost::asio::awaitable<void> restore_session(std::shared_ptr<Account> account);

// Every 30 s on `clock`, for ever: renews the session when it is within 300 s of its expiry, or
// when only a refresh token is held. No failure ends it. `clock` must outlive the task.
boost::asio::awaitable<void> renew_session_loop(std::shared_ptr<Account> account, async::Clock& clock);

// Ends the start-up restore and publishes, even when nothing else changed.
boost::asio::awaitable<void> finish_restoring(Account& account);

// Abandons any sign-in under way, resets the whole state (restoring ends too), clears the stored
// token and publishes "signed_out". Never fails.
boost::asio::awaitable<void> sign_out(Account& account);

// Tells the service that the refresh token held, if any, is no longer wanted (waiting for its
// answer, which changes nothing), then signs out. Never fails. The social state is the caller's.
boost::asio::awaitable<void> log_out(Account& account);

}  // namespace vexo::account
