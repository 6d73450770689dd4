#include "social/social.hpp"

#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "social/social_json.hpp"

#include <exception>
#include <limits>
#include <utility>

namespace vexo::social {

Social::Social(shell::EventSink& events, std::shared_ptr<http::Client> client,
               std::shared_ptr<async::RwLock<config::Config>> config,
               std::shared_ptr<account::Account> account, std::string service_base)
    : events(events),
      client(std::move(client)),
      config(std::move(config)),
      account(std::move(account)),
      service_base(std::move(service_base)) {}

boost::asio::awaitable<std::optional<SocialSession>> social_session(Social& social) {
  // Read before the session: a change of player in between moves it on, so the pair can only look
  // older than it is, never newer.
  const std::uint64_t player_changes = social.account->player_changes.load();
  auto signed_in = co_await account::current_account(*social.account);
  if (!signed_in) co_return std::nullopt;
  co_return SocialSession{std::move(*signed_in), player_changes};
}

boost::asio::awaitable<bool> change_friends_for(Social& social, const SocialSession& session,
                                                std::function<void(FriendsState&)> change) {
  auto state = co_await social.friends_state.write();
  if (social.account->player_changes.load() != session.player_changes) co_return false;
  change(*state);
  co_return true;
}

void count_unread(FriendsState& state, const std::string& friend_id) {
  auto& count = state.unread[friend_id];
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

boost::asio::awaitable<std::optional<std::string>> open_chat_id(Social& social) {
  auto open = co_await social.open_chat.read();
  co_return open->id;
}

boost::asio::awaitable<FriendsState> social_snapshot(Social& social) {
  auto state = co_await social.friends_state.read();
  co_return *state;
}

boost::asio::awaitable<void> publish_social(Social& social) {
  auto turn = co_await social.publishing_.lock();
  FriendsState state = co_await social_snapshot(social);
  std::string payload;
  write_friends_json(state, payload);
  social.events.emit(shell::events::friends, payload);
}

boost::asio::awaitable<void> reset_social(Social& social) {
  std::optional<GatewayOutbox> dropped;
  {
    auto outbox = co_await social.gateway_outbox.write();
    dropped = std::exchange(*outbox, std::nullopt);
  }
  // Closing the queue wakes the connection's writer, which is done outside the lock.
  dropped.reset();
  {
    auto player = co_await social.last_player_id.write();
    player->reset();
  }
  {
    auto state = co_await social.friends_state.write();
    *state = FriendsState{};
  }
  {
    auto title = co_await social.playing_title.write();
    title->reset();
  }
  co_await publish_social(social);
}

}  // namespace vexo::social
