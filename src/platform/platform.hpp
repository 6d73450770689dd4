// The platform holder: the service feeds' client and the player counts the poller keeps.
#pragma once

#include "platform/player_counts.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vexo::account {
struct Account;
}
namespace vexo::http {
class Client;
}
namespace vexo::shell {
class AppHandle;
}

namespace vexo::platform {

struct Platform {
  Platform(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<http::Client> client,
           std::shared_ptr<account::Account> account);

  const std::shared_ptr<shell::AppHandle> app;
  const std::shared_ptr<http::Client> client;
  async::RwLock<PlayerCounts> counts;  // no titles, online 0 until the first good answer
  const std::shared_ptr<account::Account> account;
};

boost::asio::awaitable<PlayerCounts> copy_player_counts(Platform& platform);

}  // namespace vexo::platform
