#include "support/http/websocket.hpp"

#include "support/error.hpp"
#include "support/http/frame_guard.hpp"
#include "support/http/handed_over.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace vexo::http {
namespace {

namespace websocket = beast::websocket;
using Stream = websocket::stream<FrameGuard>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

Response refuse(unsigned status, std::string body) {
  log::trace(log::target::http, "rejecting request",
             {{"status", status}, {"body", body}, {"kind", "upgrade"}});
  return Response::text(status, std::move(body));
}

websocket::close_reason close_reason(std::uint16_t code, std::string_view reason) {
  websocket::close_reason r;
  r.code = code;
  r.reason.assign(reason.data(), std::min(reason.size(), r.reason.max_size()));
  return r;
}

}  // namespace

struct WebSocket::Impl {
  explicit Impl(FrameGuard guard) : ws(std::move(guard)) {}
  Stream ws;
  beast::flat_buffer buffer;
  boost::system::error_code error;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

asio::awaitable<std::optional<WebSocket::Message>> WebSocket::read() {
  impl_->buffer.clear();
  auto [ec, n] = co_await impl_->ws.async_read(impl_->buffer, use_tuple);
  if (ec) {
    impl_->error = ec == websocket::error::closed ? boost::system::error_code() : ec;
    co_return std::nullopt;
  }
  co_return Message{impl_->ws.got_text(), beast::buffers_to_string(impl_->buffer.data())};
}

asio::awaitable<void> WebSocket::write_text(std::string_view text) {
  impl_->ws.text(true);
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(text), use_tuple);
  if (ec) throw Error(ec.message());
}

asio::awaitable<void> WebSocket::write_binary(std::string_view bytes) {
  impl_->ws.binary(true);
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(bytes), use_tuple);
  if (ec) throw Error(ec.message());
}

asio::awaitable<void> WebSocket::ping(std::string_view payload) {
  auto [ec] = co_await impl_->ws.async_ping(websocket::ping_data(payload.data(), payload.size()), use_tuple);
  if (ec) throw Error(ec.message());
}

asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string_view reason) {
  auto [ec] = co_await impl_->ws.async_close(close_reason(code, reason), use_tuple);
  if (ec) throw Error(ec.message());
}

std::optional<WebSocket::CloseReason> WebSocket::peer_close() const {
  const auto& r = impl_->ws.reason();
  if (r.code == websocket::close_code::none) return std::nullopt;
  return CloseReason{static_cast<std::uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
}

void WebSocket::shut_down() {
  boost::system::error_code ignored;
  auto& socket = impl_->ws.next_layer().next_layer().socket();
  socket.shutdown(asio::socket_base::shutdown_both, ignored);
  socket.close(ignored);
}

std::uint64_t WebSocket::bytes_written() const { return impl_->ws.next_layer().written(); }

std::string WebSocket::error() const { return impl_->error ? impl_->error.message() : std::string(); }

asio::any_io_executor WebSocket::executor() const { return impl_->ws.get_executor(); }

std::optional<Response> check_websocket_handshake(const Request& request) {
  if (request.method != "GET") return refuse(405, "Request method must be `GET`");
  auto connection = request.headers.find("Connection");
  if (!connection || !text::is_valid_utf8(*connection) ||
      ascii_lower(*connection).find("upgrade") == std::string::npos) {
    return refuse(400, "Connection header did not include 'upgrade'");
  }
  auto upgrade = request.headers.find("Upgrade");
  if (!upgrade || !iequals(*upgrade, "websocket")) {
    return refuse(400, "`Upgrade` header did not include 'websocket'");
  }
  if (!request.headers.contains("Sec-WebSocket-Key"))
    return refuse(400, "`Sec-WebSocket-Key` header missing");
  if (request.headers.find("Sec-WebSocket-Version") != "13") {
    return refuse(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!request.can_upgrade()) {
    return refuse(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

Response accept_websocket(const Request& request, WebSocketTask on_open, WebSocketLimits limits,
                          Headers extra_headers) {
  // Beast completes the handshake from a request of its own; the checks above have passed,
  // so it gets the essentials in their plain form.
  websocket::request_type handshake{beast::http::verb::get, request.target, 11};
  handshake.set(beast::http::field::host, std::string(request.headers.find("Host").value_or("127.0.0.1")));
  handshake.set(beast::http::field::connection, "upgrade");
  handshake.set(beast::http::field::upgrade, "websocket");
  handshake.set(beast::http::field::sec_websocket_key,
                std::string(*request.headers.find("Sec-WebSocket-Key")));
  handshake.set(beast::http::field::sec_websocket_version, "13");

  Response reply;
  reply.status = 101;
  reply.take_over = [handshake = std::move(handshake), on_open = std::move(on_open), limits,
                     extra = std::move(extra_headers)](Connection connection) mutable {
    auto executor = connection.stream.get_executor();
    auto task = [](Connection connection, websocket::request_type handshake, WebSocketTask on_open,
                   WebSocketLimits limits, Headers extra) -> asio::awaitable<void> {
      auto leftover = beast::buffers_to_string(connection.buffer.data());
      auto impl = std::make_unique<WebSocket::Impl>(
          FrameGuard(std::move(connection.stream), limits.frame_max, std::move(leftover), limits.close_wait));
      auto& ws = impl->ws;
      ws.read_message_max(limits.message_max);
      ws.write_buffer_bytes(limits.write_buffer);
      ws.auto_fragment(true);
      ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& res) {
        res.set(beast::http::field::server, "vexo-launcher");
        for (const auto& [name, value] : extra) res.insert(name, value);
      }));
      auto [ec] = co_await ws.async_accept(handshake, use_tuple);
      if (ec) co_return;
      co_await on_open(WebSocket(std::move(impl)));
    };
    asio::co_spawn(
        executor,
        task(std::move(connection), std::move(handshake), std::move(on_open), limits, std::move(extra)),
        [](std::exception_ptr e) {
          if (!e) return;
          try {
            std::rethrow_exception(e);
          } catch (...) {
            log::error(log::target::http, "a WebSocket task failed", {{"err", Error::from_current().text()}});
          }
        });
  };
  return reply;
}

}  // namespace vexo::http
