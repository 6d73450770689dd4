#include "support/http/websocket_client_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace vexo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Runs on the connection's strand. It takes its argument by value, as a coroutine parameter, so
// nothing it uses lives outside its own frame.
asio::awaitable<WebSocketMessage> read_on_strand(std::shared_ptr<WebSocketClient::Impl> impl) {
  if (impl->closed) throw Error("the WebSocket connection is closed");
  impl->buffer.clear();
  auto [ec, n] = co_await impl->ws.async_read(impl->buffer, asio::as_tuple(asio::use_awaitable));
  // A read outstanding while our own close runs ends once the server's close frame is in.
  bool closed_by_us = ec == asio::error::operation_aborted && impl->close_sent;
  if (ec == websocket::error::closed || closed_by_us) {
    impl->closed = true;
    WebSocketMessage message{.kind = WebSocketMessage::Kind::Close, .data = {}, .close = {}};
    const websocket::close_reason& reason = impl->ws.reason();
    if (reason.code != websocket::close_code::none) {
      message.close = CloseReason{.code = reason.code, .reason = std::string(reason.reason.c_str())};
    }
    co_return message;
  }
  if (ec) throw impl->translate(ec);
  co_return WebSocketMessage{
      .kind = impl->ws.got_text() ? WebSocketMessage::Kind::Text : WebSocketMessage::Kind::Binary,
      .data = beast::buffers_to_string(impl->buffer.data()),
      .close = {}};
}

}  // namespace

asio::awaitable<WebSocketMessage> WebSocketClient::read() {
  co_return co_await asio::co_spawn(impl_->strand, read_on_strand(impl_), asio::use_awaitable);
}

}  // namespace vexo::http
