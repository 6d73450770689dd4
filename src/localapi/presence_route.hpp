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

// The body as the router buffered it (content type and size already checked): the record, or
// the plain-text refusal, 400 for bytes that are not one JSON value and 422 for JSON that does
// not fit. Unknown keys are skipped without recursing, so no nesting depth can exhaust the stack.
std::variant<PresenceBody, http::Response> read_presence_body(std::string_view body);

// Body first, then the secret (header only), then the title against the game being played.
boost::asio::awaitable<http::Response> presence_handler(LocalApiState state, http::Request request);

}  // namespace vexo::localapi
