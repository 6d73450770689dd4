#include "localapi/address.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <optional>

#include "localapi/handoff.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/unix_time.hpp"

namespace vexo::localapi {
namespace {

namespace asio = boost::asio;

constexpr std::size_t secret_bytes = 32;

std::shared_ptr<http::Server> try_bind(const asio::any_io_executor& executor, std::uint16_t port) {
  try {
    return http::Server::bind(executor, port);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The previous launcher may still be ending, so its port is tried until the window closes.
asio::awaitable<std::optional<BoundAddress>> take_over(const Handoff& handoff, async::Clock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = clock.now() + takeover_window;
  for (;;) {
    if (auto listener = try_bind(executor, handoff.port)) {
      log::info(log::target::localapi, "took over the previous launcher's address", {{"port", handoff.port}});
      co_return BoundAddress{std::move(listener), handoff.secret};
    }
    if (clock.now() >= deadline) {
      log::warn(log::target::localapi,
                "the previous launcher is still holding its port; a game it started will close when its "
                "grace period ends",
                {{"port", handoff.port}});
      co_return std::nullopt;
    }
    co_await clock.sleep_for(takeover_retry_pause);
  }
}

}  // namespace

asio::awaitable<BoundAddress> bind_local_api_address(async::Clock& clock) {
  if (auto handoff = take_fresh_handoff(unix_seconds(clock.wall_now()))) {
    if (auto taken = co_await take_over(*handoff, clock)) co_return std::move(*taken);
  }
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<http::Server> listener;
  try {
    listener = http::Server::bind(executor, 0);
  } catch (const std::exception& e) {
    throw Error::from(e).context("bind the local API to 127.0.0.1");
  }
  co_return BoundAddress{std::move(listener), crypto::random_hex(secret_bytes)};
}

}  // namespace vexo::localapi
