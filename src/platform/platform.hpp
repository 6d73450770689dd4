// The platform holder: the service feeds' client and the player counts the poller keeps.
#pragma once

#include "platform/player_counts.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vexo::account {
struct Account;
}
namespace vexo::http {
class Client;
}
namespace vexo::shell {
class EventSink;
}

namespace vexo::platform {

struct Platform {
  Platform(shell::EventSink& events, std::shared_ptr<http::Client> client,
           std::shared_ptr<account::Account> account, std::string service_url);

  shell::EventSink& events;
  const std::shared_ptr<http::Client> client;
  async::RwLock<PlayerCounts> counts;  // no titles, online 0 until the first good answer
  const std::shared_ptr<account::Account> account;
  const std::string service_url;  // the session service's base URL, without a trailing "/"
};

boost::asio::awaitable<PlayerCounts> current_player_counts(Platform& platform);

// The service's answer for a title's channel on the platform client, carrying the session token of
// whoever is signed in at the moment it is asked (see the overload in channel_request.hpp).
boost::asio::awaitable<std::optional<nlohmann::json>> request_channel_pointer(Platform& platform,
                                                                              std::string title,
                                                                              std::string channel);

}  // namespace vexo::platform
