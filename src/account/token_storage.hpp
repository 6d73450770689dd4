// Keeping the stored refresh token in step with the account: the credential store (or its
// fallback file) is written from the state as it stands, one write at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "account/account.hpp"

namespace vexo::account {

// Waits for the account's turn at the token storage, then stores the refresh token that the
// state holds at that moment, or clears the storage when it holds none. Because every write reads
// the state only once its turn has come, the last write always matches the last change: a
// renewal that stores its token while a sign-out clears the storage cannot leave the token behind.
// Fails with store_refresh_token's error when the token can be kept nowhere; a clear never fails.
boost::asio::awaitable<void> save_refresh_token(Account& account);

}  // namespace vexo::account
