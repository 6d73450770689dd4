// The byte stream under the WebSocket client: TCP, with TLS for wss, and a watch on the frame
// headers that come in, since the WebSocket layer bounds whole messages but not single frames.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstdint>

namespace vexo::http::detail {

// Follows the server's frame headers through the raw bytes: first the handshake reply's head
// up to its empty line, then each frame header and its payload.
class FrameScanner {
 public:
  explicit FrameScanner(std::uint64_t limit) : limit_(limit) {}

  void scan(const std::uint8_t* data, std::size_t size);
  // The announced length of the first frame over the limit; 0 while there is none.
  std::uint64_t oversized() const { return oversized_; }
  std::uint64_t limit() const { return limit_; }

 private:
  enum class State { ReplyHead, FrameHeader, Payload };
  void header_complete();

  std::uint64_t limit_;
  State state_ = State::ReplyHead;
  std::size_t head_end_matched_ = 0;
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_have_ = 0;
  std::size_t header_need_ = 2;
  std::uint64_t payload_left_ = 0;
  std::uint64_t oversized_ = 0;
};

class Transport {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  Transport(const executor_type& executor, boost::asio::ssl::context& tls_context, bool use_tls,
            std::uint64_t frame_limit)
      : tls_(executor, tls_context), use_tls_(use_tls), scanner_(frame_limit) {}

  executor_type get_executor() noexcept { return tls_.get_executor(); }
  boost::beast::tcp_stream& tcp() { return tls_.next_layer(); }
  boost::beast::ssl_stream<boost::beast::tcp_stream>& tls() { return tls_; }
  bool use_tls() const { return use_tls_; }

  // From here on a frame over the limit fails the read that brings it.
  void arm_frame_limit() { armed_ = true; }
  const FrameScanner& scanner() const { return scanner_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {},
                                         std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            if (use_tls_) {
              tls_.async_read_some(buffers, std::move(self));
            } else {
              tcp().async_read_some(buffers, std::move(self));
            }
            return;
          }
          std::size_t left = n;
          for (auto it = boost::asio::buffer_sequence_begin(buffers);
               left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer b = *it;
            std::size_t take = std::min(left, b.size());
            scanner_.scan(static_cast<const std::uint8_t*>(b.data()), take);
            left -= take;
          }
          if (!ec && armed_ && scanner_.oversized() != 0) ec = boost::asio::error::message_size;
          self.complete(ec, n);
        },
        token, tls_);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (use_tls_) return tls_.async_write_some(buffers, std::forward<Token>(token));
    return tcp().async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  boost::beast::ssl_stream<boost::beast::tcp_stream> tls_;
  bool use_tls_;
  bool armed_ = false;
  FrameScanner scanner_;
};

// The WebSocket layer finds these by argument-dependent lookup to end the connection.
void beast_close_socket(Transport& transport);
void teardown(boost::beast::role_type role, Transport& transport, boost::system::error_code& ec);

template <typename Handler>
void async_teardown(boost::beast::role_type role, Transport& transport, Handler&& handler) {
  if (transport.use_tls()) {
    async_teardown(role, transport.tls(), std::forward<Handler>(handler));
  } else {
    boost::beast::websocket::async_teardown(role, transport.tcp().socket(), std::forward<Handler>(handler));
  }
}

}  // namespace vexo::http::detail
