#include "support/http/websocket_client_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace vexo::http {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

using Impl = WebSocketClient::Impl;

// Each runs on the connection's strand. They take their arguments by value, as coroutine
// parameters, so nothing they use lives outside their own frame.
asio::awaitable<void> write_on_strand(std::shared_ptr<Impl> impl, std::string text) {
  impl->ws.text(true);
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  if (ec) throw impl->translate(ec);
}

asio::awaitable<void> close_on_strand(std::shared_ptr<Impl> impl, std::optional<CloseReason> reason) {
  impl->close_sent = true;
  websocket::close_reason frame;
  if (reason)
    frame = websocket::close_reason(static_cast<websocket::close_code>(reason->code), reason->reason);
  auto [ec] = co_await impl->ws.async_close(frame, asio::as_tuple(asio::use_awaitable));
  // The bound drops the socket; the read waiting for the answer sees the timeout, and the close
  // itself may see only its own end.
  if (!impl->aborted && (ec == boost::beast::error::timeout || ec == asio::error::operation_aborted)) {
    throw Error("the server did not answer the close in time");
  }
  if (ec) throw impl->translate(ec);
}

}  // namespace

asio::awaitable<void> WebSocketClient::write_text(std::string text) {
  co_await asio::co_spawn(impl_->strand, write_on_strand(impl_, std::move(text)), asio::use_awaitable);
}

void WebSocketClient::abort() {
  asio::post(impl_->strand, [impl = impl_] {
    impl->aborted = true;
    boost::system::error_code ignored;
    impl->ws.next_layer().tcp().socket().close(ignored);
  });
}

asio::awaitable<void> WebSocketClient::close(std::optional<CloseReason> reason) {
  co_await asio::co_spawn(impl_->strand, close_on_strand(impl_, std::move(reason)), asio::use_awaitable);
}

}  // namespace vexo::http
