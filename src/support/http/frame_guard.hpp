// A stream layer under the WebSocket that enforces a limit on the size of each incoming
// frame, which Beast does not offer apart from its limit on whole messages.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexo::http {

// Passes bytes through while following the frame headers of the incoming WebSocket stream.
// A header that declares more than `frame_max` payload bytes is handed up with its length
// raised past any message limit, so the WebSocket layer itself refuses the frame as too big
// and closes with 1009, as it does for an oversized message. The WebSocket must therefore
// have a message limit set. Header bytes are held back until the header is complete, so
// the rewrite never touches bytes already delivered.
class FrameGuard {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  FrameGuard(boost::beast::tcp_stream stream, std::size_t frame_max, std::string already_read = {},
             std::chrono::steady_clock::duration close_wait = std::chrono::seconds(5));

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, next_);
  }

  // Counts what went out, so a writer can tell a slow peer from one that stopped reading.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& op, boost::system::error_code ec = {},
                                         std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            return next_.async_write_some(buffers, std::move(op));
          }
          written_ += n;
          op.complete(ec, n);
        },
        token, next_);
  }

  // Bytes written so far; read on the stream's own executor.
  std::uint64_t written() const { return written_; }

  // How long a teardown waits for the peer to end its side once ours is shut.
  std::chrono::steady_clock::duration close_wait() const { return close_wait_; }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    FrameGuard* self;
    MutableBuffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& op, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        if (!self->ready_.empty()) return boost::asio::post(self->next_.get_executor(), std::move(op));
        return self->next_.async_read_some(boost::asio::buffer(self->raw_), std::move(op));
      }
      if (self->ready_.empty()) {
        if (ec) return op.complete(ec, 0);
        self->scan(self->raw_.data(), n);
        // Only part of a header arrived: read on.
        if (self->ready_.empty()) {
          return self->next_.async_read_some(boost::asio::buffer(self->raw_), std::move(op));
        }
      }
      auto copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(self->ready_));
      self->ready_.erase(0, copied);
      op.complete({}, copied);
    }
  };

  void scan(const char* data, std::size_t n);

  boost::beast::tcp_stream next_;
  std::size_t frame_max_;
  std::array<char, 128 * 1024> raw_{};
  std::string ready_;              // bytes that may be handed up
  std::array<char, 14> header_{};  // the incoming frame header so far
  std::size_t header_have_ = 0;
  std::uint64_t payload_left_ = 0;
  std::uint64_t written_ = 0;
  std::chrono::steady_clock::duration close_wait_;
};

namespace detail {

// Beast's own TCP teardown stops after one read, so a peer still sending (an oversized frame,
// say) gets a reset instead of the close frame. This one reads to the end of the stream,
// within a bound of bytes and of time, before closing: a peer that keeps its socket open
// without a word must not hold the connection (and whatever counts it) open.
struct TeardownOp {
  static constexpr std::size_t drain_limit = 128 * 1024 * 1024;
  FrameGuard* stream;
  boost::beast::role_type role;
  std::unique_ptr<std::array<char, 16384>> buffer = std::make_unique<std::array<char, 16384>>();
  std::size_t drained = 0;
  bool started = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
    auto& tcp = stream->next_layer();
    if (!started) {
      started = true;
      if (role == boost::beast::role_type::server)
        tcp.socket().shutdown(boost::asio::socket_base::shutdown_send, ec);
      // Covers every read of the drain together; the stream is closed afterwards either way.
      tcp.expires_after(stream->close_wait());
    }
    drained += n;
    if (ec || drained > drain_limit) {
      boost::system::error_code ignored;
      tcp.socket().close(ignored);
      return self.complete(ec == boost::asio::error::eof ? boost::system::error_code() : ec);
    }
    tcp.async_read_some(boost::asio::buffer(*buffer), std::move(self));
  }
};

}  // namespace detail

// Closing a WebSocket tears down the TCP stream beneath the guard.
void teardown(boost::beast::role_type role, FrameGuard& stream, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, FrameGuard& stream, TeardownHandler&& handler) {
  boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      detail::TeardownOp{&stream, role}, handler, stream.next_layer());
}

}  // namespace vexo::http
