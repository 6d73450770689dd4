#include "localapi/routes.hpp"

#include <utility>

namespace vexo::localapi {

http::Handler with_state(const LocalApiState& state, StateHandler handler) {
  return [state, handler](http::Request request) { return handler(state, std::move(request)); };
}

http::Router local_api_router([[maybe_unused]] const LocalApiState& state) {
  http::Router router;
  router.add("GET", "/healthz", [](http::Request) { return health_handler(); });
  return router;
}

boost::asio::awaitable<http::Response> health_handler() {
  co_return http::Response::json(200, R"({"status":"ok"})");
}

}  // namespace vexo::localapi
