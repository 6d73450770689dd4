#include "support/http/websocket_transport.hpp"

namespace vexo::http::detail {

void FrameScanner::scan(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::uint8_t, 4> head_end{'\r', '\n', '\r', '\n'};
  std::size_t i = 0;
  while (i < size) {
    switch (state_) {
      case State::ReplyHead: {
        std::uint8_t byte = data[i++];
        if (byte == head_end[head_end_matched_]) {
          if (++head_end_matched_ == head_end.size()) state_ = State::FrameHeader;
        } else {
          head_end_matched_ = byte == '\r' ? 1 : 0;
        }
        break;
      }
      case State::FrameHeader:
        header_[header_have_++] = data[i++];
        if (header_have_ == 2) {
          std::uint8_t length7 = header_[1] & 0x7f;
          header_need_ = 2 +
                         (length7 == 126   ? 2
                          : length7 == 127 ? 8
                                           : 0) +
                         ((header_[1] & 0x80) != 0 ? 4 : 0);
        }
        if (header_have_ == header_need_) header_complete();
        break;
      case State::Payload: {
        std::uint64_t take = std::min<std::uint64_t>(payload_left_, size - i);
        i += take;
        payload_left_ -= take;
        if (payload_left_ == 0) state_ = State::FrameHeader;
        break;
      }
    }
  }
}

void FrameScanner::header_complete() {
  std::uint8_t length7 = header_[1] & 0x7f;
  std::uint64_t length = length7;
  std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  if (extended != 0) {
    length = 0;
    for (std::size_t k = 0; k < extended; ++k) length = (length << 8) | header_[2 + k];
  }
  if (length > limit_ && oversized_ == 0) oversized_ = length;
  header_have_ = 0;
  header_need_ = 2;
  payload_left_ = length;
  state_ = length == 0 ? State::FrameHeader : State::Payload;
}

void beast_close_socket(Transport& transport) { boost::beast::close_socket(transport.tcp()); }

void teardown(boost::beast::role_type role, Transport& transport, boost::system::error_code& ec) {
  if (transport.use_tls()) {
    teardown(role, transport.tls(), ec);
  } else {
    boost::beast::websocket::teardown(role, transport.tcp().socket(), ec);
  }
}

}  // namespace vexo::http::detail
