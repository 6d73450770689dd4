// Feeds arbitrary bytes, as one peer's whole side of a connection, to the loopback HTTP server with
// the local API's route table: the HTTP/1.1 head parser and the HTTP/2 frame layer (an input that
// starts with the connection preface) and everything the server decides on a head before a route
// runs. Whatever comes, the server answers and ends the connection once the peer has finished
// sending, and no handler ever sees a body from a sender without the secret.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/fuzz/well_formed.hpp"
#include "localapi/authorise.hpp"
#include "localapi/presence_body.hpp"
#include "support/http/json_body.hpp"
#include "support/http/router.hpp"
#include "support/http/server.hpp"
#include "support/http/websocket.hpp"

namespace {

namespace asio = boost::asio;
namespace http = vexo::http;
using vexo::fuzz::check;
using namespace std::chrono_literals;

constexpr std::string_view secret = "5ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e700";

std::shared_ptr<const std::string> shared_secret() { return std::make_shared<const std::string>(secret); }

bool authorised(const http::Request& request, bool query_secret) {
  std::optional<std::string_view> from_query;
  if (query_secret) {
    if (auto it = request.query.find("secret"); it != request.query.end()) from_query = it->second;
  }
  return vexo::localapi::authorise_request(request.headers, from_query, secret);
}

// The local API's routes with the same request checks; the handlers stop where the launcher's
// would reach the account or the social part.
http::Router router() {
  http::Router r;
  r.add(
      "GET", "/session",
      [](http::Request request) -> asio::awaitable<http::Response> {
        check(request.body.empty() || authorised(request, false));
        co_return authorised(request, false) ? http::Response::json(200, "{}")
                                             : vexo::localapi::unauthorised();
      },
      vexo::localapi::secret_on_head(shared_secret(), false));
  r.add(
      "PUT", "/presence",
      [](http::Request request) -> asio::awaitable<http::Response> {
        check(request.body.empty() || authorised(request, false));
        auto read = vexo::localapi::read_presence_body(request.body);
        if (auto* refusal = std::get_if<http::Response>(&read)) co_return std::move(*refusal);
        if (!authorised(request, false)) co_return vexo::localapi::unauthorised();
        co_return http::Response::json(200, R"({"status":"ok"})");
      },
      vexo::localapi::secret_on_head(shared_secret(), false, http::json_body_route()));
  r.add(
      "GET", "/ws",
      [](http::Request request) -> asio::awaitable<http::Response> {
        check(request.body.empty() || authorised(request, true));
        if (auto refusal = http::check_websocket_handshake(request)) co_return std::move(*refusal);
        if (!authorised(request, true)) co_return vexo::localapi::unauthorised();
        co_return http::Response::empty(204);
      },
      vexo::localapi::secret_on_head(shared_secret(), true));
  r.add("GET", "/healthz",
        [](http::Request) -> asio::awaitable<http::Response> { co_return http::Response::json(200, "{}"); });
  return r;
}

struct Rig {
  Rig() {
    http::ServerOptions options;
    // Only a bound on a run that goes wrong: every input ends with the peer's end of sending.
    options.head_timeout = options.body_timeout = options.write_timeout = 2s;
    options.idle_timeout = options.stranger_timeout = options.drain_timeout = 2s;
    server = http::Server::bind(io.get_executor(), 0, options);
    asio::co_spawn(io, server->serve(router()), asio::detached);
  }

  asio::io_context io;
  std::shared_ptr<http::Server> server;
};

// Sends the bytes, ends the sending side and reads until the server closes.
asio::awaitable<void> peer(std::uint16_t port, std::string bytes, std::string& reply, bool& done) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [cec] =
      co_await socket.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), tuple);
  if (!cec) {
    // The server may close before it has read everything: what it wrote is still read below.
    [[maybe_unused]] auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(bytes), tuple);
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // Ends with the server's close, in whichever form it comes.
    [[maybe_unused]] auto [rec, rn] = co_await asio::async_read(socket, asio::dynamic_buffer(reply), tuple);
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  std::string reply;
  bool done = false;
  asio::co_spawn(
      rig.io, peer(rig.server->port(), std::string(reinterpret_cast<const char*>(data), size), reply, done),
      asio::detached);
  while (!done) rig.io.run_one();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  // Over HTTP/1.1 whatever the server wrote is replies, each beginning with a status line.
  if (!reply.empty() && !input.starts_with(preface)) check(reply.starts_with("HTTP/1.1 "));
  return 0;
}
