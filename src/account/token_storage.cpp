#include "account/token_storage.hpp"

#include <optional>
#include <string>

#include "account/secrets.hpp"
#include "support/async/blocking.hpp"

namespace vexo::account {

boost::asio::awaitable<void> save_refresh_token(Account& account) {
  auto turn = co_await account.token_storage.lock();
  std::optional<std::string> token;
  {
    auto state = co_await account.state.read();
    token = state->refresh_token;
  }
  co_await async::blocking([&account, &token] {
    if (token) {
      store_refresh_token(account.secrets, *token, account.credentials);
    } else {
      clear_refresh_token(account.secrets, account.credentials);
    }
  });
}

}  // namespace vexo::account
