// The local API's server task: serves the routes until the process ends.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "support/http/router.hpp"
#include "support/http/server.hpp"

namespace vexo::localapi {

// Serves `router` on the bound listener, one task per connection (the server's own loop drops
// refused, reset and aborted accepts and pauses 1 s after any other). When the loop fails it
// logs "the local API stopped" and ends; nothing restarts it.
boost::asio::awaitable<void> serve_local_api(std::shared_ptr<http::Server> listener, http::Router router);

// Starts serve_local_api as a detached task.
void spawn_local_api_server(const boost::asio::any_io_executor& executor,
                            std::shared_ptr<http::Server> listener, http::Router router);

}  // namespace vexo::localapi
