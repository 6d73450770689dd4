// The account holder and the one accessor through which every other part reads the signed-in
// session. Nobody holds the state's lock when calling these: each takes it itself.
#pragma once

#include "account/account_state.hpp"
#include "account/player.hpp"
#include "support/async/change_counter.hpp"
#include "support/async/mutex.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vexo::http {
class Client;
}
namespace vexo::shell {
class EventSink;
class CredentialStore;
}  // namespace vexo::shell

namespace vexo::account {

struct Account {
  // Without `credentials`, the platform's credential store keeps the refresh token.
  Account(shell::EventSink& events, std::shared_ptr<http::Client> client, std::filesystem::path secrets,
          std::string service_url = {}, shell::CredentialStore* credentials = nullptr);

  shell::EventSink& events;
  const std::shared_ptr<http::Client> client;
  const std::filesystem::path secrets;  // the fallback token file's folder; created when first needed
  const std::string service_url;        // the session service's base URL, without a trailing "/"
  shell::CredentialStore& credentials;  // where the refresh token is kept between runs
  async::RwLock<AccountState> state;
  // Starting a sign-in, cancelling one and signing out each add 1; a poll task whose number is
  // no longer current ends without touching the state.
  std::atomic<std::uint64_t> sign_in_attempt{0};
  // Moves on whenever the signed-in player changes: at every sign-out, and when a stored session
  // belongs to another player than the one held (or to somebody after nobody). Starting or
  // cancelling a sign-in leaves it alone, so what belongs to the player who stays signed in stays
  // theirs. It moves on before the change can be read from the state.
  async::ChangeCounter player_changes;
  // Taken for each write to the token storage, so the writes happen one at a time (see
  // save_refresh_token).
  async::Mutex<std::monostate> token_storage;
};

struct SignedInAccount {
  std::string session_token;
  Player player;
};

// The session token and the player, or nothing unless both are held (a session whose reply
// carried no player counts as none).
boost::asio::awaitable<std::optional<SignedInAccount>> current_account(Account& account);

boost::asio::awaitable<AccountView> account_view(Account& account);

// Emits "account" with the view; a failure to write or deliver it is dropped.
boost::asio::awaitable<void> emit_account(Account& account);

}  // namespace vexo::account
