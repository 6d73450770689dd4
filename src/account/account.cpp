/*
 * Reads the shared account state for other parts and publishes it to the page. Both readers return
 * copies taken under the read lock, and emit_account builds its payload from such a copy, so it
 * needs no lock of its own.
 */
#include "account/account.hpp"

#include "account/secrets.hpp"
#include "shell/event_sink.hpp"
#include "shell/events.hpp"

#include <exception>
#include <utility>

namespace vexo::account {

// A store passed in is kept by reference, so it must outlive the account.
Account::Account(shell::EventSink& events, std::shared_ptr<http::Client> client,
                 std::filesystem::path secrets, std::string service_url, shell::CredentialStore* credentials)
    : events(events),
      client(std::move(client)),
      secrets(std::move(secrets)),
      service_url(std::move(service_url)),
      credentials(credentials != nullptr ? *credentials : platform_credential_store()) {}

boost::asio::awaitable<std::optional<SignedInAccount>> current_account(Account& account) {
  auto state = co_await account.state.read();
  if (!state->session_token || !state->player) co_return std::nullopt;
  co_return SignedInAccount{*state->session_token, *state->player};
}

boost::asio::awaitable<AccountView> account_view(Account& account) {
  auto state = co_await account.state.read();
  co_return view_of(*state);
}

boost::asio::awaitable<void> emit_account(Account& account) {
  AccountView view = co_await account_view(account);
  std::string payload;
  // Works on the copied view, so a change made meanwhile is not in this payload.
  serialize_account_state(view, payload);
  account.events.emit(shell::events::account, payload);
}

}  // namespace vexo::account
