#include "support/http/websocket_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "support/error.hpp"
#include "support/http/header_syntax.hpp"
#include "support/http/websocket_client_impl.hpp"

#include <fmt/format.h>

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
  auto parsed_url = boost::urls::parse_uri(url);
  // Boost.URL 1.81 takes "host:8a/" for port 8 and the path "a/"; after an authority the path
  // must be empty or start with "/", so such a URL is refused rather than sent to port 8.
  if (!parsed_url || !parsed_url->has_authority() ||
      !(parsed_url->encoded_path().empty() || parsed_url->encoded_path().starts_with('/'))) {
    throw Error::format("{} is not a WebSocket URL", url);
  }
  const boost::urls::url_view& view = *parsed_url;
  WsUrl parsed;
  std::string_view scheme = view.scheme();
  if (iequals(scheme, "wss")) {
    parsed.tls = true;
  } else if (!iequals(scheme, "ws")) {
    throw Error::format("unsupported URL scheme {:?}", scheme);
  }
  if (view.has_userinfo()) throw Error::format("{} carries user information", url);
  // An IPv6 literal without its brackets, as the resolver takes it.
  std::string_view host = view.encoded_host_address();
  if (host.empty()) throw Error::format("{} has no host", url);
  if (view.has_port() && view.port().empty()) throw Error::format("{} has no valid port", url);
  parsed.host = std::string(host);
  parsed.port = view.has_port() ? std::string(view.port()) : (parsed.tls ? "443" : "80");
  parsed.authority = std::string(view.encoded_authority());
  // Path and query; the fragment never goes to the server.
  std::string_view target = view.encoded_target();
  parsed.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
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
  if (aborted) return Error("the connection was dropped");
  if (ec == beast::error::timeout && close_sent) return Error("the server did not answer the close in time");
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

// Probes start after half the bound of silence and fail after three unanswered ones; data that
// stays unacknowledged for the whole bound fails the connection as well.
boost::system::error_code set_keep_alive(tcp::socket& socket, std::chrono::seconds bound) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = std::max<int>(1, static_cast<int>(bound.count() / 2));
  const int interval = std::max<int>(1, static_cast<int>(bound.count() / 6));
  const int count = 3;
  const unsigned user_timeout = static_cast<unsigned>(bound.count()) * 1000u;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

asio::awaitable<void> open(std::shared_ptr<Impl> impl, WsUrl url, WebSocketOptions options) {
  auto resolver = std::make_shared<tcp::resolver>(impl->strand);
  struct Deadline {
    bool settled = false;  // the connect is over: the connection is the caller's now
    bool timed_out = false;
  };
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(impl->strand);
  if (options.connect_timeout) {
    timer.expires_after(*options.connect_timeout);
    timer.async_wait([impl, resolver, deadline](boost::system::error_code ec) {
      // An expiry already on its way when the connect finished must leave the connection alone:
      // cancelling the timer cannot call it back.
      if (ec || deadline->settled) return;
      deadline->timed_out = true;
      resolver->cancel();
      impl->ws.next_layer().tcp().socket().close(ec);
    });
  }

  boost::system::error_code ec;
  unsigned status = 0;
  auto step = asio::as_tuple(asio::use_awaitable);
  auto [resolve_ec, endpoints] = co_await resolver->async_resolve(url.host, url.port, step);
  ec = resolve_ec;
  if (!ec && !deadline->timed_out)
    std::tie(ec, std::ignore) = co_await impl->ws.next_layer().tcp().async_connect(endpoints, step);
  if (!ec && !deadline->timed_out && options.keep_alive) {
    ec = set_keep_alive(impl->ws.next_layer().tcp().socket(), *options.keep_alive);
  }
  if (!ec && !deadline->timed_out && url.tls) {
    configure_tls(*impl, url);
    std::tie(ec) = co_await impl->ws.next_layer().tls().async_handshake(asio::ssl::stream_base::client, step);
  }
  if (!ec && !deadline->timed_out) {
    detail::UpgradeResult upgraded =
        co_await detail::upgrade(impl, url.authority, url.target, std::move(options.headers));
    ec = upgraded.ec;
    status = upgraded.status;
  }
  deadline->settled = true;
  timer.cancel();

  if (deadline->timed_out) {
    throw Error(fmt::format("the connection was not made within {} ms", options.connect_timeout->count()),
                ErrorTag{.kind = ErrorKind::Timeout, .detail = {}});
  }
  if (ec == websocket::error::upgrade_declined) {
    throw Error::format("the server answered the handshake with HTTP {}", status);
  }
  if (ec) throw impl->translate(ec);
  impl->ws.next_layer().arm_frame_limit();
  if (options.close_timeout) {
    // Beast bounds the closing handshake by its handshake timeout; the opening one is ours above.
    websocket::stream_base::timeout bounds{};
    bounds.handshake_timeout = *options.close_timeout;
    bounds.idle_timeout = websocket::stream_base::none();
    bounds.keep_alive_pings = false;
    impl->ws.set_option(bounds);
  }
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
  co_await asio::co_spawn(strand, open(impl, std::move(parsed), std::move(options)), asio::use_awaitable);
  co_return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

WebSocketClient::~WebSocketClient() = default;

}  // namespace vexo::http
