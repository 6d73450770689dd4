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
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace vexo::http::detail {
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using SteadyTime = std::chrono::steady_clock::time_point;

struct H2Stream {
  Request request;
  // While the header block is arriving: when it began, and its size so far as
  // SETTINGS_MAX_HEADER_LIST_SIZE counts it. Past the limit nothing more of it is kept.
  std::optional<SteadyTime> head_began;
  std::size_t head_size = 0;
  bool head_too_large = false;
  const Router::Route* route = nullptr;  // set while the body is awaited
  bool ended = false;                    // the peer has sent all of the request
  // When the body must have ended, and when the reply must have gone out.
  std::optional<SteadyTime> body_by;
  std::optional<SteadyTime> reply_by;
  bool responded = false;
  bool reset_after_reply = false;  // refused by the route's sender check before its body
  std::string out;                 // the reply body, sent from `sent` on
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
  H2Session(std::shared_ptr<ConnectionState> connection, std::shared_ptr<const Router> router,
            const ServerOptions& options, SteadyTime first_head_by)
      : connection_(std::move(connection)),
        router_(std::move(router)),
        options_(options),
        wake_(connection_->stream.get_executor(), asio::steady_timer::time_point::max()),
        deadline_(connection_->stream.get_executor(), first_head_by),
        first_head_by_(first_head_by),
        idle_by_(first_head_by) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &H2Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Session::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Session::on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &H2Session::on_frame_send);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<std::uint32_t>(
             std::min<std::size_t>(options_.header_limit, std::numeric_limits<std::uint32_t>::max()))}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  }
  ~H2Session() { nghttp2_session_del(session_); }
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  asio::awaitable<void> run(beast::flat_buffer buffer) {
    asio::co_spawn(connection_->stream.get_executor(), write_loop(shared_from_this()), asio::detached);
    asio::co_spawn(connection_->stream.get_executor(), watch_deadline(shared_from_this()), asio::detached);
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
    deadline_.cancel();
  }

 private:
  void wake() { wake_.cancel(); }

  // When the connection must next have made progress: the end of the oldest header block
  // still arriving, of a body, of a reply or of a write under way, else, with no stream open,
  // the end of the wait for a request. Only a running handler has no deadline here.
  SteadyTime deadline() const {
    auto by = SteadyTime::max();
    for (const auto& [id, s] : streams_) {
      if (s->head_began) by = std::min(by, *s->head_began + options_.head_timeout);
      if (s->body_by) by = std::min(by, *s->body_by);
      if (s->reply_by) by = std::min(by, *s->reply_by);
    }
    if (first_head_by_) by = std::min(by, *first_head_by_);
    if (writing_since_) by = std::min(by, *writing_since_ + options_.write_timeout);
    if (streams_.empty()) by = std::min(by, idle_by_);
    return by;
  }

  void rearm() {
    if (closed_) return;
    auto by = deadline();
    if (deadline_.expiry() != by) deadline_.expires_at(by);
  }

  static asio::awaitable<void> watch_deadline(std::shared_ptr<H2Session> self) {
    while (!self->closed_) {
      co_await self->deadline_.async_wait(use_tuple);
      // A wait also ends when the deadline moves; only a deadline that has passed counts.
      if (self->closed_ || self->deadline_.expiry() > std::chrono::steady_clock::now()) continue;
      log::debug(log::target::http, "closing an HTTP/2 connection: no progress in time");
      self->connection_->close();
      break;
    }
  }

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
        self->writing_since_ = std::chrono::steady_clock::now();
        self->rearm();
        auto [ec, n] =
            co_await asio::async_write(self->connection_->stream, asio::buffer(pending), use_tuple);
        self->writing_since_.reset();
        self->rearm();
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
    if (m.route->options.check_sender) {
      if (auto refusal = m.route->options.check_sender(r)) {
        // The streams already begun are served; no new one is taken from this peer.
        if (!going_away_) {
          going_away_ = true;
          nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR, nullptr, 0);
        }
        if (!s.ended) {
          s.reset_after_reply = true;
          return respond(id, std::move(*refusal));
        }
      } else {
        connection_->trusted = true;
      }
    }
    s.route = m.route;
    if (!s.ended) s.body_by = std::chrono::steady_clock::now() + options_.body_timeout;
  }

  void dispatch(std::int32_t id, H2Stream& s) {
    if (s.responded || !s.route) return;
    auto route = s.route;
    s.route = nullptr;
    s.body_by.reset();
    rearm();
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
    s->body_by.reset();
    s->reply_by = std::chrono::steady_clock::now() + options_.write_timeout;
    rearm();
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
    auto* self = static_cast<H2Session*>(user);
    auto s = std::make_unique<H2Stream>();
    s->request.protocol = Protocol::Http2;
    s->head_began = std::chrono::steady_clock::now();
    self->streams_[frame->hd.stream_id] = std::move(s);
    self->rearm();
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* user) {
    auto* self = static_cast<H2Session*>(user);
    auto* s = self->stream(frame->hd.stream_id);
    if (!s || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    if (s->head_too_large) return 0;
    // Indexed fields cost a byte or two on the wire, so only the decoded size bounds memory.
    constexpr std::size_t field_overhead = 32;
    s->head_size += namelen + valuelen + field_overhead;
    if (s->head_size > self->options_.header_limit) {
      s->head_too_large = true;
      s->request = Request{};
      return 0;
    }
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
    const bool end_stream = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (end_stream) s->ended = true;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      s->head_began.reset();
      self->first_head_by_.reset();
      self->rearm();
      // The whole block had to be read to keep the header compression state in step; the
      // request is answered as HTTP/1.1 answers an oversized head.
      if (s->head_too_large) {
        self->respond(id, Response::empty(431));
      } else {
        self->on_head(id, *s);
      }
    }
    if (end_stream) self->dispatch(id, *s);
    return 0;
  }

  // The sender's refusal has gone out before its request ended: it is asked to stop sending
  // the rest, which is never read, so the stream holds the connection no longer.
  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* s = static_cast<H2Session*>(user)->stream(frame->hd.stream_id);
    if (!s || !s->reset_after_reply || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM) || s->ended) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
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
    auto* self = static_cast<H2Session*>(user);
    self->streams_.erase(id);
    if (self->streams_.empty()) {
      self->idle_by_ = std::chrono::steady_clock::now() +
                       self->connection_->wait_bound(self->options_.idle_timeout, self->options_);
    }
    self->rearm();
    return 0;
  }

  std::shared_ptr<ConnectionState> connection_;
  std::shared_ptr<const Router> router_;
  ServerOptions options_;
  nghttp2_session* session_ = nullptr;
  asio::steady_timer wake_;
  asio::steady_timer deadline_;
  std::optional<SteadyTime> first_head_by_;  // until the first request head is complete
  SteadyTime idle_by_;                       // while no stream is open
  std::optional<SteadyTime> writing_since_;  // a write to the peer is under way
  bool closed_ = false;
  bool going_away_ = false;
  std::map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
};

}  // namespace

asio::awaitable<void> serve_h2c(std::shared_ptr<ConnectionState> connection,
                                std::shared_ptr<const Router> router, ServerOptions options,
                                beast::flat_buffer buffer, SteadyTime first_head_by) {
  auto session =
      std::make_shared<H2Session>(std::move(connection), std::move(router), options, first_head_by);
  co_await session->run(std::move(buffer));
}

}  // namespace vexo::http::detail
