// Cleartext HTTP/2 with prior knowledge: nghttp2's server session over the connection, each
// stream dispatched through the same router as HTTP/1.1.
#include "support/error.hpp"
#include "support/http/connection.hpp"
#include "support/http/query.hpp"
#include "support/log.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace vexo::http::detail {
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct H2Stream {
  Request request;
  const Router::Route* route = nullptr;
  bool responded = false;
  std::string out;  // the reply body, sent from `sent` on
  std::size_t sent = 0;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  H2Session(std::shared_ptr<ConnectionState> connection, std::shared_ptr<const Router> router)
      : connection_(std::move(connection)),
        router_(std::move(router)),
        wake_(connection_->stream.get_executor(), asio::steady_timer::time_point::max()) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &H2Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Session::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Session::on_stream_close);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  ~H2Session() { nghttp2_session_del(session_); }
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  asio::awaitable<void> run(beast::flat_buffer buffer) {
    asio::co_spawn(connection_->stream.get_executor(), write_loop(shared_from_this()), asio::detached);
    for (;;) {
      if (buffer.size() > 0) {
        auto data = buffer.cdata();
        auto used =
            nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data.data()), data.size());
        if (used < 0) break;
        buffer.consume(buffer.size());
        wake();
      }
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
      auto [ec, n] = co_await connection_->stream.async_read_some(buffer.prepare(16384), use_tuple);
      if (ec) break;
      buffer.commit(n);
    }
    closed_ = true;
    wake();
  }

 private:
  void wake() { wake_.cancel(); }

  static asio::awaitable<void> write_loop(std::shared_ptr<H2Session> self) {
    std::string pending;
    while (!self->closed_) {
      pending.clear();
      for (;;) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(self->session_, &data);
        if (n < 0) {
          self->closed_ = true;
          break;
        }
        if (n == 0) break;
        pending.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!pending.empty()) {
        auto [ec, n] =
            co_await asio::async_write(self->connection_->stream, asio::buffer(pending), use_tuple);
        if (ec) self->closed_ = true;
        continue;  // more may have been queued while writing
      }
      if (!nghttp2_session_want_read(self->session_) && !nghttp2_session_want_write(self->session_)) break;
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(use_tuple);
    }
    self->connection_->close();
  }

  H2Stream* stream(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // The head is complete: route it, refuse it early, or wait for its body.
  void on_head(std::int32_t id, H2Stream& s) {
    auto& r = s.request;
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
    r.query = decode_query(r.query_string);
    auto m = router_->match(r.method, r.path);
    if (!m.route) return respond(id, std::move(m.reply));
    if (m.route->options.check_head) {
      if (auto refusal = m.route->options.check_head(r)) return respond(id, std::move(*refusal));
    }
    if (auto length = r.headers.find("content-length")) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec != std::errc() || n > m.route->options.body_limit) {
        return respond(id, body_refusal(413, "length limit exceeded"));
      }
    }
    s.route = m.route;
  }

  void dispatch(std::int32_t id, H2Stream& s) {
    if (s.responded || !s.route) return;
    auto route = s.route;
    s.route = nullptr;
    asio::co_spawn(
        connection_->stream.get_executor(),
        [](std::shared_ptr<H2Session> self, std::int32_t id, const Router::Route* route,
           Request request) -> asio::awaitable<void> {
          Response reply;
          try {
            reply = co_await self->router_->run(*route, std::move(request));
          } catch (...) {
            log::error(log::target::http, "a route handler failed", {{"err", Error::from_current().text()}});
            reply = Response::empty(500);
          }
          self->respond(id, std::move(reply));
        }(shared_from_this(), id, route, std::move(s.request)),
        asio::detached);
  }

  void respond(std::int32_t id, Response reply) {
    auto* s = stream(id);
    if (!s || s->responded) return;
    s->responded = true;
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(reply.status));
    for (const auto& [name, value] : reply.headers) {
      auto n = lower(name);
      // Connection-specific fields have no place in HTTP/2.
      if (n == "connection" || n == "keep-alive" || n == "transfer-encoding" || n == "upgrade" ||
          n == "content-length") {
        continue;
      }
      fields.emplace_back(std::move(n), value);
    }
    fields.emplace_back("content-length", std::to_string(reply.body.size()));
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.read_callback = &H2Session::read_body;
    bool with_body = !reply.omit_body && !reply.body.empty();
    if (with_body) s->out = std::move(reply.body);
    nghttp2_submit_response(session_, id, nva.data(), nva.size(), with_body ? &provider : nullptr);
    wake();
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* s = static_cast<H2Session*>(user)->stream(id);
    if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    auto n = std::min(length, s->out.size() - s->sent);
    std::memcpy(buf, s->out.data() + s->sent, n);
    s->sent += n;
    if (s->sent == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto s = std::make_unique<H2Stream>();
    s->request.protocol = Protocol::Http2;
    static_cast<H2Session*>(user)->streams_[frame->hd.stream_id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* user) {
    auto* s = static_cast<H2Session*>(user)->stream(frame->hd.stream_id);
    if (!s || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s->request.method = std::move(v);
    } else if (n == ":path") {
      s->request.target = std::move(v);
    } else if (n == ":authority") {
      s->request.headers.add("host", std::move(v));
    } else if (!n.starts_with(':')) {
      s->request.headers.add(std::string(n), std::move(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Session*>(user);
    auto id = frame->hd.stream_id;
    auto* s = self->stream(id);
    if (!s) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self->on_head(id, *s);
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      self->dispatch(id, *s);
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                           std::size_t len, void* user) {
    auto* self = static_cast<H2Session*>(user);
    auto* s = self->stream(id);
    if (!s || s->responded || !s->route) return 0;
    if (s->request.body.size() + len > s->route->options.body_limit) {
      self->respond(id, body_refusal(413, "length limit exceeded"));
      return 0;
    }
    s->request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    static_cast<H2Session*>(user)->streams_.erase(id);
    return 0;
  }

  std::shared_ptr<ConnectionState> connection_;
  std::shared_ptr<const Router> router_;
  nghttp2_session* session_ = nullptr;
  asio::steady_timer wake_;
  bool closed_ = false;
  std::map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
};

}  // namespace

asio::awaitable<void> serve_h2c(std::shared_ptr<ConnectionState> connection,
                                std::shared_ptr<const Router> router, beast::flat_buffer buffer) {
  auto session = std::make_shared<H2Session>(std::move(connection), std::move(router));
  co_await session->run(std::move(buffer));
}

}  // namespace vexo::http::detail
