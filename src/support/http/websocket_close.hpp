// The bound on a WebSocket closing handshake, the same for the client and the server role.
#pragma once

#include <boost/beast/websocket/stream_base.hpp>

#include <chrono>

namespace vexo::http::detail {

// Beast bounds a closing handshake, whichever side began it, by its handshake timeout: a peer that
// never answers a close (a game after a protocol error, a server gone quiet) loses the connection
// once `wait` has passed. Set after the opening handshake, which it would bound too.
template <typename Stream>
void bound_closing_handshake(Stream& ws, std::chrono::milliseconds wait) {
  namespace websocket = boost::beast::websocket;
  websocket::stream_base::timeout bounds{};
  bounds.handshake_timeout = wait;
  bounds.idle_timeout = websocket::stream_base::none();
  bounds.keep_alive_pings = false;
  ws.set_option(bounds);
}

}  // namespace vexo::http::detail
