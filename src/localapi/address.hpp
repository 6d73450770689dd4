// The local API's address and secret: the previous launcher's, taken over from its hand-off
// when that port comes free in time, else a fresh port and a new secret.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "support/async/clock.hpp"
#include "support/http/server.hpp"

namespace vexo::localapi {

inline constexpr std::chrono::seconds takeover_window{6};
inline constexpr std::chrono::milliseconds takeover_retry_pause{250};

struct BoundAddress {
  std::shared_ptr<http::Server> listener;  // bound on 127.0.0.1, not yet serving
  std::string secret;
};

// Reads and deletes handoff.json. A fresh one's port is tried at once and then every 250 ms
// until 6 s after it was accepted; while another process holds the port the bind fails. Without
// a usable hand-off binds a port the system picks and makes a new secret (32 random bytes as
// hexadecimal) once the bind has succeeded. Fails only when that fresh bind does, with
// "bind the local API to 127.0.0.1" over the cause. The listener lives on the caller's executor.
boost::asio::awaitable<BoundAddress> bind_local_api_address(async::Clock& clock);

}  // namespace vexo::localapi
