// The social holder. Each mutable field has its own lock and no operation holds two of them:
// take one, copy or replace, release, then the next; publish only after releasing.
#pragma once

#include "config/config.hpp"
#include "social/gateway_outbox.hpp"
#include "social/records.hpp"
#include "support/async/mutex.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vexo::account {
struct Account;
}
namespace vexo::http {
class Client;
}
namespace vexo::shell {
class AppHandle;
}

namespace vexo::social {

struct Social {
  Social(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<http::Client> client,
         std::shared_ptr<async::RwLock<config::Config>> config, std::shared_ptr<account::Account> account);

  const std::shared_ptr<shell::AppHandle> app;
  const std::shared_ptr<http::Client> client;
  const std::shared_ptr<async::RwLock<config::Config>> config;
  const std::shared_ptr<account::Account> account;  // read only through current_account

  async::RwLock<FriendsState> friends_state;
  async::RwLock<std::optional<std::string>> playing_title;     // as the runner reports it
  async::RwLock<Activity> own_activity;                        // what the running game reported
  async::RwLock<std::optional<GatewayOutbox>> gateway_outbox;  // present while a connection is up
  async::RwLock<std::optional<std::uint64_t>> gateway_seq;     // the next sequence number expected
  async::RwLock<std::optional<std::string>> open_chat;         // friend id of the chat the page has open
  async::RwLock<std::optional<std::string>> last_player_id;    // as the gateway supervisor last saw it

  // Orders the "friends" publications: each copies the state only after the one before it
  // was emitted, so the last event after a burst of changes shows the settled state.
  async::Mutex<std::monostate> publishing;
};

// A deep copy of the friends state, taken under its read lock alone.
boost::asio::awaitable<FriendsState> social_snapshot(Social& social);

// Emits "friends" with a fresh copy of the state; a failure to write or deliver it is dropped.
boost::asio::awaitable<void> publish_social(Social& social);

// Empties the social state of a player who logs out: drops the gateway's sending end (which
// closes a live connection), forgets the last player, empties the friends state and the title
// being played, one lock at a time in that order, then publishes. own_activity, gateway_seq and
// open_chat keep their values.
boost::asio::awaitable<void> reset_social(Social& social);

}  // namespace vexo::social
