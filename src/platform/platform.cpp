#include "platform/platform.hpp"

#include <utility>

namespace vexo::platform {

Platform::Platform(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<http::Client> client,
                   std::shared_ptr<account::Account> account)
    : app(std::move(app)), client(std::move(client)), account(std::move(account)) {}

boost::asio::awaitable<PlayerCounts> copy_player_counts(Platform& platform) {
  auto counts = co_await platform.counts.read();
  co_return *counts;
}

}  // namespace vexo::platform
