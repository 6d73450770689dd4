// The one task that keeps a gateway connection open while a player is signed in: it reconnects
// with a doubling back-off, shows every friend offline between connections and empties the
// friends state when the signed-in player changes.
#pragma once

#include "social/gateway_connection.hpp"
#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vexo::social {

struct Social;

// Runs for the life of the process; `stop` (for tests) ends it, with a live connection closed
// first. Every wait goes through `clock`.
boost::asio::awaitable<void> gateway_supervisor(std::shared_ptr<Social> social, async::Clock& clock,
                                                GatewayLimits limits = {},
                                                async::CancelFlag stop = async::CancelFlag::none());

// Empties the friends state and remembers `player_id` when it differs from the one seen last.
boost::asio::awaitable<void> check_player(Social& social, const std::optional<std::string>& player_id);

// After a connection: its sending end goes, and every friend shows offline in no game.
boost::asio::awaitable<void> mark_offline(Social& social);

}  // namespace vexo::social
