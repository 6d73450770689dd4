#include "platform/platform.hpp"

#include "account/account.hpp"
#include "platform/channel_request.hpp"

#include <utility>

namespace vexo::platform {

Platform::Platform(shell::EventSink& events, std::shared_ptr<http::Client> client,
                   std::shared_ptr<account::Account> account, std::string service_url)
    : events(events),
      client(std::move(client)),
      account(std::move(account)),
      service_url(std::move(service_url)) {}

boost::asio::awaitable<PlayerCounts> current_player_counts(Platform& platform) {
  auto counts = co_await platform.counts.read();
  co_return *counts;
}

boost::asio::awaitable<std::optional<nlohmann::json>> request_channel_pointer(Platform& platform,
                                                                              std::string title,
                                                                              std::string channel) {
  std::optional<account::SignedInAccount> signed_in = co_await account::current_account(*platform.account);
  std::optional<std::string> token;
  if (signed_in) token = std::move(signed_in->session_token);
  co_return co_await request_channel_pointer(*platform.client, platform.service_url, std::move(title),
                                             std::move(channel), std::move(token));
}

}  // namespace vexo::platform
