// Starting a sign-in with the session service, by QR code or in the browser, and abandoning one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

#include "account/account.hpp"
#include "support/async/clock.hpp"

namespace vexo::account {

enum class SignInFlow {
  Device,  // "device": a QR code that the player scans with a phone
  Code,    // "code": the service's sign-in page, opened in the default browser
};

std::string_view flow_text(SignInFlow flow);

// The poll interval when the service gives none (and always for the browser flow), and the
// lifetime of a sign-in whose reply gives none.
inline constexpr std::int64_t default_poll_interval_seconds = 2;
inline constexpr std::int64_t default_sign_in_lifetime_seconds = 600;

// Asks the service for a new sign-in, checks the reply, prepares the pending sign-in (the QR code,
// or the browser opened on the sign-in page), stores and publishes it, and starts its poll task on
// the caller's executor. Returns once the poll task is started. A start that another start, a
// cancel or a sign-out overtook while its request was in flight stores, opens and starts nothing.
// Fails, with nothing stored, with "start a sign-in at {base}" over the request's error, or with the
// texts of a reply that cannot be used. `clock` must outlive the poll task.
boost::asio::awaitable<void> start_sign_in(std::shared_ptr<Account> account, async::Clock& clock,
                                           SignInFlow flow);

// Abandons the sign-in under way, if any, clears the error, and publishes. Its poll task ends at
// its next wake without touching the state. Never fails.
boost::asio::awaitable<void> cancel_login(Account& account);

}  // namespace vexo::account
