// The local API's route table.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "localapi/game_link.hpp"
#include "localapi/state.hpp"
#include "support/http/message.hpp"
#include "support/http/router.hpp"

namespace vexo::localapi {

using StateHandler = boost::asio::awaitable<http::Response> (*)(LocalApiState, http::Request);

// The router's handler for `handler`: each request gets its own copy of `state`.
http::Handler with_state(const LocalApiState& state, StateHandler handler);

// The routes with the state attached. A path without a route gets the server's 404; nothing is
// layered over the routes (no cross-origin headers, compression or request logging).
http::Router local_api_router(const LocalApiState& state, GameLinkSettings links);

// 200 {"status":"ok"}; needs no secret and reads no state.
boost::asio::awaitable<http::Response> health_handler();

}  // namespace vexo::localapi
