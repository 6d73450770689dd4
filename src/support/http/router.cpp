/*
 * Picks a route for a request by path and method, then runs its checks and its handler. Matching
 * needs only the request head and yields either a route or a ready reply. For a request already
 * read in full, the head check comes first, then the body limit, then the handler, and the first
 * refusal ends the sequence.
 */
#include "support/http/router.hpp"

#include "support/log.hpp"

namespace vexo::http {

Response body_refusal(unsigned status, std::string_view reason) {
  auto reply = Response::text(status, "Failed to buffer the request body: " + std::string(reason));
  log::trace(log::target::http, "rejecting request",
             {{"status", status}, {"body", reply.body}, {"kind", "body"}});
  return reply;
}

Router& Router::add(std::string method, std::string path, Handler handler, RouteOptions options) {
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler), std::move(options)});
  return *this;
}

Router& Router::fallback(Handler handler, RouteOptions options) {
  // The empty method never equals "GET", so a HEAD request that lands here keeps the handler's
  // reply unchanged.
  fallback_ = Route{"", "", std::move(handler), std::move(options)};
  return *this;
}

// The result points into the router's own storage, so adding routes can invalidate it.
Router::Match Router::match(std::string_view method, std::string_view path) const {
  const Route* get = nullptr;
  bool has_head = false;
  std::string allow;
  for (const auto& route : routes_) {
    if (route.path != path) continue;
    if (route.method == method) return Match{&route, {}};
    if (route.method == "GET") get = &route;
    if (route.method == "HEAD") has_head = true;
  }
  // Waits for the end of the loop, since a HEAD route added after the GET one must win.
  if (method == "HEAD" && get) return Match{get, {}};
  for (const auto& route : routes_) {
    if (route.path != path) continue;
    if (!allow.empty()) allow += ',';
    allow += route.method;
    // With GET and POST routes on the path, a PUT is told "GET,HEAD,POST".
    if (route.method == "GET" && !has_head) allow += ",HEAD";
  }
  if (allow.empty()) return fallback_ ? Match{&*fallback_, {}} : Match{nullptr, Response::empty(404)};
  auto reply = Response::empty(405);
  reply.headers.add("Allow", std::move(allow));
  return Match{nullptr, std::move(reply)};
}

asio::awaitable<Response> Router::run(const Route& route, Request request) const {
  // Read before the request is moved into the handler.
  bool head_only = request.method == "HEAD" && route.method == "GET";
  auto reply = co_await route.handler(std::move(request));
  if (head_only) reply.omit_body = true;
  co_return reply;
}

asio::awaitable<Response> Router::handle(Request request) const {
  auto m = match(request.method, request.path);
  if (!m.route) co_return std::move(m.reply);
  if (m.route->options.check_head) {
    if (auto refusal = m.route->options.check_head(request)) co_return std::move(*refusal);
  }
  // A body of exactly the limit still passes.
  if (request.body.size() > m.route->options.body_limit) co_return body_refusal(413, "length limit exceeded");
  co_return co_await run(*m.route, std::move(request));
}

}  // namespace vexo::http
