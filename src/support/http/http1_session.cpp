#include "support/error.hpp"
#include "support/http/connection.hpp"
#include "support/http/handed_over.hpp"
#include "support/http/query.hpp"
#include "support/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexo::http::detail {
namespace {

namespace bhttp = beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Beast drops the white space at the end of every field value. An Authorization value is a
// credential, checked byte for byte, so the first one keeps its bytes as they came: "Bearer " is
// not "Bearer", and a secret sent with a space after it is not the secret.
class HeadParser final : public bhttp::request_parser<bhttp::empty_body> {
 public:
  explicit HeadParser(const beast::flat_buffer& input) : input_(input) {}

  const std::optional<std::string>& authorization() const { return authorization_; }

 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code&) override {
    get().insert(name, name_string, value);
    if (name == bhttp::field::authorization && !authorization_) authorization_ = as_received(value);
  }

  // A value on one line is a view of the input, which holds the line to its end; a folded one is
  // put together by the parser and has no trailing bytes to give back.
  std::string as_received(beast::string_view value) const {
    const auto data = input_.data();
    const char* begin = static_cast<const char*>(data.data());
    const char* end = begin + data.size();
    const char* last = value.data() + value.size();
    const std::less<const char*> before;
    if (before(value.data(), begin) || before(end, last)) return std::string(value);
    while (last != end && (*last == ' ' || *last == '\t')) ++last;
    return std::string(value.data(), last);
  }

  const beast::flat_buffer& input_;
  std::optional<std::string> authorization_;
};

Request make_request(const HeadParser& parser) {
  const auto& head = parser.get();
  Request r;
  r.method = std::string(head.method_string());
  r.target = std::string(head.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
  r.query = decode_query(r.query_string);
  bool first_authorization = true;
  for (const auto& field : head) {
    if (field.name() == bhttp::field::authorization && first_authorization && parser.authorization()) {
      first_authorization = false;
      r.headers.add(std::string(field.name_string()), *parser.authorization());
      continue;
    }
    r.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  r.protocol = Protocol::Http1;
  return r;
}

asio::awaitable<Response> run_guarded(const Router& router, const Router::Route& route, Request request) {
  try {
    co_return co_await router.run(route, std::move(request));
  } catch (...) {
    log::error(log::target::http, "a route handler failed", {{"err", Error::from_current().text()}});
  }
  co_return Response::empty(500);
}

// Writes the reply within `timeout`; false when the connection failed.
asio::awaitable<bool> write_reply(beast::tcp_stream& stream, Response reply, bool keep_alive,
                                  ServerOptions::Duration timeout) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
  for (const auto& [name, value] : reply.headers) res.insert(name, value);
  if (reply.omit_body) {
    res.content_length(reply.body.size());
  } else {
    res.body() = std::move(reply.body);
    if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  }
  res.keep_alive(keep_alive);
  stream.expires_after(timeout);
  auto [ec, n] = co_await bhttp::async_write(stream, res, use_tuple);
  stream.expires_never();
  co_return !ec;
}

// After an early refusal the client may still be sending its body; closing at once could
// reset the connection before it reads the reply, so read and discard for a while first.
asio::awaitable<void> linger(beast::tcp_stream& stream, ServerOptions::Duration drain_timeout) {
  constexpr std::size_t drain_limit = 16 * 1024 * 1024;
  boost::system::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream.expires_after(drain_timeout);
  char sink[16384];
  for (std::size_t drained = 0; !ec && drained < drain_limit;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    ec = rec;
    drained += n;
  }
}

// Waits for the first byte of the next request for at most `idle`; false when none came.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         ServerOptions::Duration idle) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(idle);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ConnectionState> connection,
                                  std::shared_ptr<const Router> router, ServerOptions options,
                                  beast::flat_buffer buffer) {
  auto& stream = connection->stream;
  for (bool first = true;; first = false) {
    // The first head is bounded from the connection's start, by the expiry already set.
    if (!first) {
      if (!co_await await_next_request(stream, buffer, connection->wait_bound(options.idle_timeout, options)))
        co_return;
      stream.expires_after(connection->wait_bound(options.head_timeout, options));
    }
    HeadParser head(buffer);
    head.header_limit(static_cast<std::uint32_t>(options.header_limit));
    // The route decides the body limit once the head is known.
    head.body_limit(boost::none);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, head, use_tuple);
    if (ec) {
      if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
          ec != bhttp::error::end_of_stream) {
        unsigned status = ec == bhttp::error::header_limit ? 431 : 400;
        co_await write_reply(stream, Response::empty(status), false, options.write_timeout);
      }
      co_return;
    }
    // What follows the head has deadlines of its own (body, reply) or none (the handler, a
    // taker of the connection).
    stream.expires_never();
    auto request = make_request(head);
    bool keep_alive = head.get().keep_alive();
    bool body_unread = !head.is_done();
    Response reply;
    auto m = router->match(request.method, request.path);
    std::optional<Response> refusal;
    bool stranger = false;  // the request failed its route's sender check
    if (!m.route) {
      reply = std::move(m.reply);
    } else if (m.route->options.check_head && (refusal = m.route->options.check_head(request))) {
      reply = std::move(*refusal);
    } else if (auto length = head.content_length(); length && *length > m.route->options.body_limit) {
      reply = body_refusal(413, "length limit exceeded");
    } else if (m.route->options.check_sender && (refusal = m.route->options.check_sender(request)) &&
               body_unread) {
      stranger = true;
      reply = std::move(*refusal);
    } else {
      stranger = refusal.has_value();
      if (m.route->options.check_sender && !stranger) connection->trusted = true;
      if (body_unread) {
        if (auto expect = request.headers.find("Expect"); expect && iequals(*expect, "100-continue")) {
          bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
          auto [wec, wn] = co_await bhttp::async_write(stream, go_on, use_tuple);
          if (wec) co_return;
        }
        // Its base is the parser Beast turns into the body's, fields and all.
        bhttp::request_parser<bhttp::string_body> full(
            std::move(static_cast<bhttp::request_parser<bhttp::empty_body>&>(head)));
        full.body_limit(m.route->options.body_limit);
        stream.expires_after(options.body_timeout);
        auto [bec, bn] = co_await bhttp::async_read(stream, buffer, full, use_tuple);
        stream.expires_never();
        if (bec == bhttp::error::body_limit) {
          reply = body_refusal(413, "length limit exceeded");
        } else if (bec) {
          // A body past its deadline has closed the stream already; the write then just fails.
          co_await write_reply(stream, body_refusal(400, bec.message()), false, options.write_timeout);
          co_return;
        } else {
          body_unread = false;
          request.body = std::move(full.get().body());
        }
      }
      if (!body_unread) reply = co_await run_guarded(*router, *m.route, std::move(request));
    }
    if (reply.take_over) {
      connection->handed_over = true;
      reply.take_over(Connection{std::move(stream), std::move(buffer)});
      co_return;
    }
    // A body left unread cannot be skipped safely, so the connection ends with this reply, as it
    // does after a sender the route refused.
    keep_alive = keep_alive && !body_unread && !stranger;
    if (!co_await write_reply(stream, std::move(reply), keep_alive, options.write_timeout)) co_return;
    if (body_unread && connection->leave_place()) co_await linger(stream, options.drain_timeout);
    if (!keep_alive) co_return;
  }
}

namespace {

void log_refusal(std::uint64_t limit) {
  log::warn(log::target::http, "refusing a connection: too many connections", {{"limit", limit}});
}

}  // namespace

asio::awaitable<void> refuse_http1(ConnectionState& connection, const ServerOptions& options) {
  log_refusal(options.max_connections);
  connection.stream.expires_after(options.drain_timeout);
  const bool written = co_await write_reply(connection.stream, Response::text(503, "too many connections"),
                                            false, options.drain_timeout);
  if (!written) co_return;
  co_await linger(connection.stream, options.drain_timeout);
}

}  // namespace vexo::http::detail
