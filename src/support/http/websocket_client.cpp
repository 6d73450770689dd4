#include "support/http/websocket_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/error.hpp"
#include "support/http/header_syntax.hpp"
#include "support/http/websocket_client_impl.hpp"

namespace vexo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct WsUrl {
  bool tls = false;
  std::string host;  // for resolving: without the brackets of an IPv6 literal
  std::string port;
  std::string authority;  // for the Host header: as the URL names it
  std::string target;
};

WsUrl parse_url(std::string_view url) {
  WsUrl parsed;
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) throw Error::format("{} is not a WebSocket URL", url);
  std::string_view scheme = url.substr(0, scheme_end);
  if (iequals(scheme, "wss")) {
    parsed.tls = true;
  } else if (!iequals(scheme, "ws")) {
    throw Error::format("unsupported URL scheme {:?}", scheme);
  }
  std::string_view rest = url.substr(scheme_end + 3);
  std::size_t path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target = path_start == std::string_view::npos ? "" : rest.substr(path_start);
  target = target.substr(0, target.find('#'));
  parsed.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  if (authority.find('@') != std::string_view::npos) throw Error::format("{} carries user information", url);

  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) throw Error::format("{} has no valid host", url);
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else {
    std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
  }
  if (!port.empty()) {
    port.remove_prefix(1);  // the ':'
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
      throw Error::format("{} has no valid port", url);
    }
  }
  if (host.empty()) throw Error::format("{} has no host", url);
  parsed.host = std::string(host);
  parsed.port = port.empty() ? (parsed.tls ? "443" : "80") : std::string(port);
  parsed.authority = std::string(authority);
  return parsed;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

WebSocketClient::Impl::Impl(asio::strand<asio::any_io_executor> strand, bool tls,
                            const WebSocketOptions& options)
    : strand(strand),
      tls_context(asio::ssl::context::tls_client),
      ws(strand, tls_context, tls, options.frame_limit),
      message_limit(options.message_limit) {}

Error WebSocketClient::Impl::translate(const boost::system::error_code& ec) const {
  if (ec == asio::error::message_size && ws.next_layer().scanner().oversized() != 0) {
    return Error::format("a WebSocket frame of {} bytes is over the limit of {} bytes",
                         ws.next_layer().scanner().oversized(), ws.next_layer().scanner().limit());
  }
  if (ec == websocket::error::message_too_big) {
    return Error::format("a WebSocket message is over the limit of {} bytes", message_limit);
  }
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return Error("the connection was reset without a closing handshake");
  }
  return Error(ec.message());
}

namespace {

using Impl = WebSocketClient::Impl;

void configure_tls(Impl& impl, const WsUrl& url) {
  auto& context = impl.tls_context;
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_default_verify_paths();
  context.set_verify_mode(asio::ssl::verify_peer);
  auto& stream = impl.ws.next_layer().tls();
  if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    throw Error::format("set the TLS server name {}", url.host);
  }
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
}

asio::awaitable<void> open(std::shared_ptr<Impl> impl, WsUrl url, WebSocketOptions options) {
  auto resolver = std::make_shared<tcp::resolver>(impl->strand);
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer timer(impl->strand);
  if (options.connect_timeout) {
    timer.expires_after(*options.connect_timeout);
    timer.async_wait([impl, resolver, timed_out](boost::system::error_code ec) {
      if (ec) return;
      *timed_out = true;
      resolver->cancel();
      impl->ws.next_layer().tcp().socket().close(ec);
    });
  }

  boost::system::error_code ec;
  unsigned status = 0;
  auto step = asio::as_tuple(asio::use_awaitable);
  auto [resolve_ec, endpoints] = co_await resolver->async_resolve(url.host, url.port, step);
  ec = resolve_ec;
  if (!ec && !*timed_out)
    std::tie(ec, std::ignore) = co_await impl->ws.next_layer().tcp().async_connect(endpoints, step);
  if (!ec && !*timed_out && url.tls) {
    configure_tls(*impl, url);
    std::tie(ec) = co_await impl->ws.next_layer().tls().async_handshake(asio::ssl::stream_base::client, step);
  }
  if (!ec && !*timed_out) {
    auto op = detail::upgrade(impl, url.authority, url.target, std::move(options.headers));
    detail::UpgradeResult upgraded = co_await std::move(op);
    ec = upgraded.ec;
    status = upgraded.status;
  }
  timer.cancel();

  if (*timed_out) {
    throw Error(fmt::format("the connection was not made within {} ms", options.connect_timeout->count()),
                ErrorTag{.kind = ErrorKind::Timeout, .detail = {}});
  }
  if (ec == websocket::error::upgrade_declined) {
    throw Error::format("the server answered the handshake with HTTP {}", status);
  }
  if (ec) throw impl->translate(ec);
  impl->ws.next_layer().arm_frame_limit();
}

}  // namespace

asio::awaitable<std::unique_ptr<WebSocketClient>> WebSocketClient::connect(std::string url,
                                                                           WebSocketOptions options) {
  WsUrl parsed = parse_url(url);
  for (const auto& [name, value] : options.headers) {
    if (!valid_header_name(name)) throw Error::format("{:?} cannot be the name of a header", name);
    if (!valid_header_value(value)) throw Error::format("the value of header {} is not valid", name);
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto impl = std::make_shared<Impl>(strand, parsed.tls, options);
  auto op = open(impl, std::move(parsed), std::move(options));
  co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
  co_return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

WebSocketClient::~WebSocketClient() = default;

}  // namespace vexo::http
