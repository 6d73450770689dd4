#include "support/http/websocket_client_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

namespace vexo::http::detail {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

asio::awaitable<UpgradeResult> upgrade(std::shared_ptr<WebSocketClient::Impl> impl, std::string authority,
                                       std::string target, Headers headers) {
  impl->ws.read_message_max(impl->message_limit);
  impl->ws.auto_fragment(false);
  impl->ws.set_option(
      websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
        req.erase(boost::beast::http::field::user_agent);
        for (const auto& [name, value] : headers) req.erase(name);
        for (const auto& [name, value] : headers) req.insert(name, value);
      }));
  websocket::response_type reply;
  auto [ec] =
      co_await impl->ws.async_handshake(reply, authority, target, asio::as_tuple(asio::use_awaitable));
  co_return UpgradeResult{.ec = ec, .status = reply.result_int()};
}

}  // namespace vexo::http::detail
