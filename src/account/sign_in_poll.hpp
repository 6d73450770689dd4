// Finishing a sign-in: the poll task that asks the session service until the sign-in completes,
// fails or is abandoned, and the two ways it ends (also how a renewal stores its session).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "account/account.hpp"
#include "account/session_records.hpp"
#include "support/async/clock.hpp"

namespace vexo::account {

// A poll task gives up this long after it started, whatever the service said the sign-in lasts.
inline constexpr std::chrono::seconds sign_in_deadline{600};
// Failed polls in a row that a sign-in survives; the next one ends it.
inline constexpr int tolerated_poll_failures = 4;

// What makes a reply still wanted when it comes to be stored. It is checked under the state's
// write lock, together with the assignment, so a cancel or a sign-out that came first always wins.
class SessionClaim {
 public:
  // A sign-in's reply counts while its attempt is still the account's.
  static SessionClaim sign_in(std::uint64_t attempt) { return SessionClaim(attempt); }
  // A renewal's reply counts while the account still holds the refresh token it was renewed with:
  // after a sign-out, or once another session has replaced that one, it is dropped.
  static SessionClaim renewal(std::string refresh_token) { return SessionClaim(std::move(refresh_token)); }

  bool holds(const Account& account, const AccountState& state) const;

 private:
  explicit SessionClaim(std::uint64_t attempt) : claim_(attempt) {}
  explicit SessionClaim(std::string refresh_token) : claim_(std::move(refresh_token)) {}
  std::variant<std::uint64_t, std::string> claim_;
};

// The sign-in `attempt` until it ends: waits `interval_seconds` (on `clock`) before every poll,
// ends silently once the attempt is no longer current, fails it 600 s after the start
// ("The sign-in timed out."), on the fifth failed poll in a row ("The sign-in was lost: ..."), on
// "failed", on an unknown status, and on a "complete" reply without a session token; completes it
// on "complete". Logs nothing. `clock` must outlive the task.
boost::asio::awaitable<void> poll_sign_in(std::shared_ptr<Account> account, async::Clock& clock,
                                          std::uint64_t attempt, std::string login_id,
                                          std::string poll_secret, std::int64_t interval_seconds);

// Ends the sign-in `attempt` with `message` as the account's error, and publishes; does nothing
// when the attempt is no longer current.
boost::asio::awaitable<void> fail_sign_in(Account& account, std::uint64_t attempt, std::string message);

// Stores the reply's session, player and expiry, clears the pending sign-in and the error, and
// takes the reply's refresh token when it has one (kept in the token storage as well); then
// publishes. Does nothing and returns false when `claim` no longer holds. The caller has made
// sure the reply carries a session token.
boost::asio::awaitable<bool> complete_sign_in(Account& account, LoginPollResponse reply, SessionClaim claim);

}  // namespace vexo::account
