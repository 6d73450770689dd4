#include "localapi/server_task.hpp"

#include <utility>

#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::localapi {

boost::asio::awaitable<void> serve_local_api(std::shared_ptr<http::Server> listener, http::Router router) {
  try {
    co_await listener->serve(std::move(router));
  } catch (const std::exception& e) {
    log::error(log::target::localapi, "the local API stopped", {{"err", Error::from(e).text()}});
  }
}

void spawn_local_api_server(const boost::asio::any_io_executor& executor,
                            std::shared_ptr<http::Server> listener, http::Router router) {
  async::spawn(executor, serve_local_api(std::move(listener), std::move(router)), "local API server");
}

}  // namespace vexo::localapi
