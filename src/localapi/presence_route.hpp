// PUT "/presence": a running game reports the player's rich presence for its title.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "localapi/presence_body.hpp"
#include "localapi/state.hpp"
#include "support/http/message.hpp"

namespace vexo::localapi {

// Body first, then the secret (header only), then the title against the game being played.
boost::asio::awaitable<http::Response> presence_handler(LocalApiState state, http::Request request);

}  // namespace vexo::localapi
