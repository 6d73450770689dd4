#include "social/social.hpp"

#include "shell/app_handle.hpp"
#include "social/social_json.hpp"

#include <exception>
#include <utility>

namespace vexo::social {

Social::Social(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<http::Client> client,
               std::shared_ptr<async::RwLock<config::Config>> config,
               std::shared_ptr<account::Account> account)
    : app(std::move(app)),
      client(std::move(client)),
      config(std::move(config)),
      account(std::move(account)) {}

boost::asio::awaitable<FriendsState> social_snapshot(Social& social) {
  auto state = co_await social.friends_state.read();
  co_return *state;
}

boost::asio::awaitable<void> publish_social(Social& social) {
  auto turn = co_await social.publishing.lock();
  FriendsState state = co_await social_snapshot(social);
  try {
    std::string payload;
    write_friends_json(state, payload);
    social.app->emit("friends", payload);
  } catch (const std::exception&) {
    // Nobody is told: the next publication carries the state again.
  }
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
