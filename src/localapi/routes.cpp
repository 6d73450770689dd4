#include "localapi/routes.hpp"

#include <utility>

#include "localapi/authorise.hpp"
#include "localapi/game_link.hpp"
#include "localapi/presence_route.hpp"
#include "localapi/session_route.hpp"
#include "support/http/json_body.hpp"

namespace vexo::localapi {

http::Handler with_state(const LocalApiState& state, StateHandler handler) {
  return [state, handler](http::Request request) { return handler(state, std::move(request)); };
}

http::Router local_api_router(const LocalApiState& state, GameLinkSettings links) {
  http::Router router;
  router.add("GET", "/session", with_state(state, session_handler), secret_on_head(state.secret, false));
  // The content type is checked before any byte of the body is read; an authorised body before
  // the handler's own secret check.
  router.add("PUT", "/presence", with_state(state, presence_handler),
             secret_on_head(state.secret, false, http::json_body_route()));
  router.add(
      "GET", "/ws",
      [state, links](http::Request request) { return ws_handler(state, links, std::move(request)); },
      secret_on_head(state.secret, true));
  router.add("GET", "/healthz", [](http::Request) { return health_handler(); });
  return router;
}

boost::asio::awaitable<http::Response> health_handler() {
  co_return http::Response::json(200, R"({"status":"ok"})");
}

}  // namespace vexo::localapi
