// The social holder. Each mutable field has its own lock and no operation holds two of them:
// take one, copy or replace, release, then the next; publish only after releasing.
#pragma once

#include "account/account.hpp"
#include "config/config.hpp"
#include "config/session_url.hpp"
#include "social/gateway_outbox.hpp"
#include "social/records.hpp"
#include "support/async/mutex.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vexo::http {
class Client;
}
namespace vexo::shell {
class EventSink;
}

namespace vexo::social {

// The friend id of the chat the page has open, and the arrival number of the call that set it: the
// page closes one chat and opens the next without waiting in between, so a call that arrived
// earlier never overwrites a later one.
struct OpenChat {
  std::optional<std::string> id;
  std::uint64_t arrival = 0;
};

struct Social {
  // `service_base` is the maker's service without a trailing "/"; the social routes and the
  // gateway go under it.
  Social(shell::EventSink& events, std::shared_ptr<http::Client> client,
         std::shared_ptr<async::RwLock<config::Config>> config, std::shared_ptr<account::Account> account,
         std::string service_base = config::session_service_url());

  shell::EventSink& events;
  const std::shared_ptr<http::Client> client;
  const std::shared_ptr<async::RwLock<config::Config>> config;
  const std::shared_ptr<account::Account> account;  // read only through current_account
  const std::string service_base;

  async::RwLock<FriendsState> friends_state;
  async::RwLock<std::optional<std::string>> playing_title;     // as the runner reports it
  async::RwLock<Activity> own_activity;                        // what the running game reported
  async::RwLock<std::optional<GatewayOutbox>> gateway_outbox;  // present while a connection is up
  async::RwLock<std::optional<std::uint64_t>> gateway_seq;     // the next sequence number expected
  async::RwLock<OpenChat> open_chat;
  async::RwLock<std::optional<std::string>> last_player_id;  // as the gateway supervisor last saw it

 private:
  // The two turns are taken only by these, each before any field's lock, so no one ever waits
  // for a turn while holding a field.
  friend boost::asio::awaitable<void> publish_social(Social& social);
  friend boost::asio::awaitable<void> publish_presence(Social& social);
  friend boost::asio::awaitable<void> set_playing_title(Social& social, std::optional<std::string> title);
  friend boost::asio::awaitable<bool> set_activity(Social& social, std::string title, Activity activity);

  // Orders the "friends" publications: each copies the state only after the one before it
  // was emitted, so the last event after a burst of changes shows the settled state.
  async::Mutex<std::monostate> publishing_;
  // Orders the own presence: reading the fields and queuing the text happen in one turn.
  async::Mutex<std::monostate> presenting_;
};

// The signed-in session as the social part uses it: the account's copy and the account's count of
// player changes when it was taken. Every sign-out and every sign-in of another player moves that
// count on, so a reply or a gateway frame that was asked for by one player is told apart from the
// state of the next; a sign-in started or cancelled meanwhile changes nothing.
struct SocialSession {
  account::SignedInAccount account;
  std::uint64_t player_changes = 0;
};

// None when nobody is signed in.
boost::asio::awaitable<std::optional<SocialSession>> social_session(Social& social);

// Applies `change` to the friends state under its write lock, but only while `session` is still
// the signed-in one, checked under that lock: a reply or a frame for a player who has signed out
// since (or for whom another has signed in) changes nothing, and the result is false. The caller
// publishes afterwards.
boost::asio::awaitable<bool> change_friends_for(Social& social, const SocialSession& session,
                                                std::function<void(FriendsState&)> change);

// One more unread whisper from `friend_id`; the count stops at its largest value instead of
// wrapping to 0.
void count_unread(FriendsState& state, const std::string& friend_id);

// The friend id of the chat the page has open, copied under its read lock.
boost::asio::awaitable<std::optional<std::string>> open_chat_id(Social& social);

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
