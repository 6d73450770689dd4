// One connection to the service's realtime gateway: it sends the player's presence first, then
// whatever is queued on it, and applies every inbound frame to the friends state in turn.
#pragma once

#include "support/async/cancel.hpp"
#include "support/http/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vexo::http {
class WebSocketClient;
}

namespace vexo::social {

struct Social;
class GatewayQueue;

// The bounds that keep a connection from hanging: the connect with its handshake, the silence
// after which a dead peer ends the connection (TCP keep-alive), and the wait for the peer's
// answer to our close.
struct GatewayLimits {
  http::Millis connect = std::chrono::seconds(30);
  std::chrono::seconds keep_alive{90};
  http::Millis close = std::chrono::seconds(5);
};

// The gateway's address on the service: "https://" becomes "wss://" and "http://" becomes
// "ws://" (any other base stays as it is), trailing "/" go, and "/v1/gateway" follows.
std::string gateway_url(std::string_view service_base);

// Connects for the signed-in player and reads until the connection ends: success when the
// service closed it or the stream ended, the error otherwise ("connect to {url}" over a failure
// to connect). Cancelling `stop` ends a live connection from our side, as a logout does.
boost::asio::awaitable<void> run_gateway(Social& social, GatewayLimits limits = {},
                                         async::CancelFlag stop = async::CancelFlag::none());

// Sends each queued text as one text frame until the queue closes, then sends a close frame.
// A failed send ends the whole connection. Once `aborted` holds it sends nothing more.
boost::asio::awaitable<void> gateway_writer(std::shared_ptr<GatewayQueue> queue,
                                            std::shared_ptr<http::WebSocketClient> ws,
                                            std::shared_ptr<const std::atomic<bool>> aborted);

}  // namespace vexo::social
