#include "tests/support/fake_service.hpp"

#include "support/http/handed_over.hpp"
#include "support/http/server.hpp"
#include "support/http/websocket.hpp"
#include "tools/devkit/websocket_link.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <stdexcept>
#include <thread>

namespace vexo::testkit {
namespace {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct ScriptedRoute {
  std::string method;
  std::string path;
  bool prefix;
  Script script;
};

http::Response to_response(Reply reply) {
  http::Response r;
  r.status = reply.status;
  r.headers = std::move(reply.headers);
  r.body = std::move(reply.body);
  return r;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_tuple);
}

// Writes a reply by hand so its timing and framing can be broken on purpose.
asio::awaitable<void> send_with_faults(http::Connection connection, Reply reply) {
  auto& stream = connection.stream;
  while (reply.hold && !reply.hold->load()) co_await pause(std::chrono::milliseconds(1));
  co_await pause(reply.head_delay);
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(reply.status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, std::string_view(reason));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += reply.chunked ? "Transfer-Encoding: chunked\r\n"
                        : fmt::format("Content-Length: {}\r\n", reply.body.size());
  head += "Connection: close\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
  if (ec) co_return;

  std::size_t end = reply.body.size();
  if (reply.stall_after) end = std::min(end, *reply.stall_after);
  if (reply.close_after) end = std::min(end, *reply.close_after);
  std::size_t piece = reply.piece_size ? reply.piece_size : std::max<std::size_t>(end, 1);
  for (std::size_t at = 0; at < end; at += piece) {
    if (at > 0) co_await pause(reply.piece_delay);
    auto bytes = std::string_view(reply.body).substr(at, std::min(piece, end - at));
    std::string out = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes) : std::string(bytes);
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), use_tuple);
    if (wec) co_return;
  }
  if (reply.stall_after) {
    // Hold the connection open until the client gives up.
    char sink[512];
    for (;;) {
      auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (rec) co_return;
    }
  }
  if (!reply.close_after && reply.chunked) {
    co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), use_tuple);
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

using devkit::WebSocketLink;

}  // namespace

struct FakeWebSocket::State {
  WebSocketScript script;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> handshakes;
  std::vector<WebSocketFrame> received;
  std::size_t opened = 0;
  std::vector<std::weak_ptr<WebSocketLink>> links;

  void each_link(std::function<asio::awaitable<void>(http::WebSocket&)> write) {
    std::lock_guard lock(mutex);
    for (auto& weak : links) {
      if (auto link = weak.lock()) asio::post(link->ws.executor(), [link, write] { link->send(write); });
    }
  }

  asio::awaitable<void> serve(http::WebSocket socket) {
    auto link = std::make_shared<WebSocketLink>(std::move(socket));
    {
      std::lock_guard lock(mutex);
      links.push_back(link);
      ++opened;
      changed.notify_all();
    }
    for (const auto& frame : script.greeting) {
      link->send([frame](http::WebSocket& ws) {
        return frame.text ? ws.write_text(frame.data) : ws.write_binary(frame.data);
      });
    }
    while (auto message = co_await link->ws.read()) {
      std::lock_guard lock(mutex);
      received.push_back({message->text, std::move(message->data)});
      changed.notify_all();
    }
  }
};

struct FakeService::Impl {
  asio::io_context io;
  std::shared_ptr<http::Server> server;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<ScriptedRoute> routes;
  std::vector<RecordedRequest> requests;
  std::list<FakeWebSocket> websockets;

  void add(ScriptedRoute route) {
    std::lock_guard lock(mutex);
    std::erase_if(routes, [&](const ScriptedRoute& r) {
      return r.method == route.method && r.path == route.path && r.prefix == route.prefix;
    });
    routes.push_back(std::move(route));
  }

  Script find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    const ScriptedRoute* best = nullptr;
    for (const auto& r : routes) {
      if (r.method != method) continue;
      if (!r.prefix && r.path == path) return r.script;
      if (r.prefix && path.starts_with(r.path) && (!best || r.path.size() > best->path.size())) best = &r;
    }
    return best ? best->script : Script();
  }

  std::map<std::string, std::shared_ptr<FakeWebSocket::State>> upgrades;

  http::Response upgrade(const http::Request& request) {
    std::shared_ptr<FakeWebSocket::State> state;
    {
      std::lock_guard lock(mutex);
      state = upgrades.at(request.path);
    }
    if (state->script.refuse_status)
      return to_response(Reply::text(state->script.refuse_status, state->script.refuse_body));
    if (auto refusal = http::check_websocket_handshake(request)) return std::move(*refusal);
    return http::accept_websocket(
        request, [state](http::WebSocket ws) { return state->serve(std::move(ws)); }, {},
        state->script.response_headers);
  }

  void record(RecordedRequest request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    arrived.notify_all();
  }

  asio::awaitable<http::Response> handle(http::Request request) {
    RecordedRequest seen{request.method,  request.target, request.path,
                         request.headers, request.body,   request.protocol};
    record(seen);
    auto script = find(request.method, request.path);
    if (!script) co_return http::Response::empty(404);
    Reply reply = script(seen);
    if (reply.status == 0) co_return upgrade(request);
    if (!reply.has_fault() || !request.can_upgrade()) co_return to_response(std::move(reply));
    http::Response taken;
    taken.take_over = [reply = std::move(reply)](http::Connection connection) {
      auto executor = connection.stream.get_executor();
      asio::co_spawn(executor, send_with_faults(std::move(connection), reply), asio::detached);
    };
    co_return taken;
  }
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  if (auto v = headers.find(name)) return std::string(*v);
  return std::nullopt;
}

namespace {

// The status, headers and body of one of the server's own replies, with no fault.
Reply plain_reply(http::Response response) {
  Reply r;
  r.status = response.status;
  r.headers = std::move(response.headers);
  r.body = std::move(response.body);
  return r;
}

}  // namespace

Reply Reply::text(unsigned status, std::string body) {
  return plain_reply(http::Response::text(status, std::move(body)));
}

Reply Reply::json(unsigned status, std::string body) {
  return plain_reply(http::Response::json(status, std::move(body)));
}

Reply Reply::redirect(unsigned status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.add("Location", std::move(location));
  return r;
}

bool Reply::has_fault() const {
  return head_delay.count() > 0 || piece_size > 0 || stall_after || close_after || chunked || hold;
}

void FakeWebSocket::push(WebSocketFrame frame) {
  state_->each_link([frame](http::WebSocket& ws) {
    return frame.text ? ws.write_text(frame.data) : ws.write_binary(frame.data);
  });
}

void FakeWebSocket::close(std::uint16_t code, std::string reason) {
  state_->each_link([code, reason](http::WebSocket& ws) { return ws.close(code, reason); });
}

std::vector<RecordedRequest> FakeWebSocket::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

std::vector<WebSocketFrame> FakeWebSocket::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

void FakeWebSocket::wait_for_received(std::size_t n) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->received.size() >= n; });
}

void FakeWebSocket::wait_for_links(std::size_t n) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->opened >= n; });
}

FakeWebSocket& FakeService::websocket(std::string path, WebSocketScript script) {
  auto state = std::make_shared<FakeWebSocket::State>();
  state->script = std::move(script);
  on("GET", std::move(path), [state](const RecordedRequest& r) {
    {
      std::lock_guard lock(state->mutex);
      state->handshakes.push_back(r);
    }
    Reply reply;
    reply.status = 0;  // marks the upgrade, made by the handler below
    return reply;
  });
  std::lock_guard lock(impl_->mutex);
  impl_->upgrades[impl_->routes.back().path] = state;
  return impl_->websockets.emplace_back(state);
}

FakeService::FakeService() : impl_(std::make_shared<Impl>()) {
  impl_->server = http::Server::bind(impl_->io.get_executor(), 0);
  http::Router router;
  // Generous, so body caps of the code under test can be tried against it.
  router.fallback([impl = impl_.get()](http::Request r) { return impl->handle(std::move(r)); },
                  http::RouteOptions{.body_limit = 256 * 1024 * 1024, .check_head = {}, .check_sender = {}});
  asio::co_spawn(impl_->io, impl_->server->serve(std::move(router)), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeService::~FakeService() {
  impl_->server->stop();
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeService::port() const { return impl_->server->port(); }

std::string FakeService::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

std::string FakeService::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakeService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path),
     [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeService::on(std::string method, std::string path, Script script) {
  impl_->add({std::move(method), std::move(path), false, std::move(script)});
}

void FakeService::on_prefix(std::string method, std::string prefix, Reply reply) {
  on_prefix(std::move(method), std::move(prefix),
            [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeService::on_prefix(std::string method, std::string prefix, Script script) {
  impl_->add({std::move(method), std::move(prefix), true, std::move(script)});
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void FakeService::wait_for_requests(std::size_t n) const {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait(lock, [&] { return impl_->requests.size() >= n; });
}

void FakeService::wait_for_no_connections() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(ms.count(), 0));
  };
  auto fail = [](const std::string& what) {
    throw std::runtime_error("the fake service's connections did not all end: " + what);
  };
  // The listener hands out connections in the order they arrived and the server counts each one
  // as it takes it, so once a connection made now is taken, so is every one before it. This one
  // sends nothing: the server sees its end at once and closes it, which is how it is known taken.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(probe);
    fail(std::strerror(errno));
  }
  ::shutdown(probe, SHUT_WR);
  for (;;) {
    pollfd ready{probe, POLLIN, 0};
    int n = ::poll(&ready, 1, left());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(probe);
      fail("the server never took a new connection");
    }
    char sink[256];
    auto got = ::read(probe, sink, sizeof sink);
    if (got <= 0) break;
  }
  ::close(probe);
  while (impl_->server->open_connections() > 0) {
    if (left() == 0) fail(fmt::format("{} still open", impl_->server->open_connections()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace vexo::testkit
