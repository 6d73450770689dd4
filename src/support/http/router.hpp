// Exact-path routing by method, with the standard replies for what no route takes.
#pragma once

#include "support/http/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::http {

using Handler = std::function<asio::awaitable<Response>(Request)>;

inline constexpr std::size_t default_body_limit = 2 * 1024 * 1024;

struct RouteOptions {
  // Requests with a longer body get 413 without the handler running.
  std::size_t body_limit = default_body_limit;
  // Runs on the request head (empty body) before any byte of the body is read; a reply
  // refuses the request.
  std::function<std::optional<Response>(const Request&)> check_head;
  // Whether the sender may use the route (a secret, say), decided on the head after check_head
  // and the length check. A request it refuses that carries a body gets this reply without a
  // byte of the body being read; one without a body still goes to the handler, which answers it
  // by its own checks. Either way the connection closes after the reply (HTTP/2: the stream is
  // reset and the connection takes no new streams).
  std::function<std::optional<Response>(const Request&)> check_sender;
};

// The server's standard refusal of a body that could not be buffered.
Response body_refusal(unsigned status, std::string_view reason);

class Router {
 public:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
    RouteOptions options;
  };

  // Paths match exactly and case-sensitively; the query plays no part. A GET route also
  // answers HEAD, unless a HEAD route of its own is added.
  Router& add(std::string method, std::string path, Handler handler, RouteOptions options = {});

  // Takes every request that no route's path matches, in place of the 404; for fakes and
  // tools that route by themselves.
  Router& fallback(Handler handler, RouteOptions options = {});

  // What a request head leads to: a route, or the reply when none takes it (404 with an
  // empty body and no Content-Type; 405 with "Allow" listing the path's methods).
  struct Match {
    const Route* route = nullptr;
    Response reply;
  };
  Match match(std::string_view method, std::string_view path) const;

  // Runs a matched route: a HEAD request that reached a GET route gets the head of its reply.
  asio::awaitable<Response> run(const Route& route, Request request) const;

  // match + run, for a request whose body is already read.
  asio::awaitable<Response> handle(Request request) const;

 private:
  std::vector<Route> routes_;
  std::optional<Route> fallback_;
};

}  // namespace vexo::http
