// What each gateway event does to the friends state, and what the page and the games hear of it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace vexo::social {

struct Social;
struct SocialSession;

// Applies one frame whose envelope named `type`; `frame` is the frame's whole text. A frame of
// a session that is no longer the signed-in one changes nothing (checked under the friends
// state's lock). It cannot fail: a payload that does not decode changes nothing.
boost::asio::awaitable<void> apply_gateway_event(Social& social, const SocialSession& session,
                                                 std::string_view type, std::string_view frame);

}  // namespace vexo::social
