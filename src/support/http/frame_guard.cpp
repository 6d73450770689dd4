#include "support/http/frame_guard.hpp"

#include <algorithm>

namespace vexo::http {
namespace {

// Bytes of a header whose first two bytes are known.
std::size_t header_size(const std::array<char, 14>& h) {
  auto len7 = static_cast<unsigned char>(h[1]) & 0x7F;
  std::size_t size = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
  if (static_cast<unsigned char>(h[1]) & 0x80) size += 4;
  return size;
}

std::uint64_t payload_length(const std::array<char, 14>& h) {
  auto len7 = static_cast<unsigned char>(h[1]) & 0x7F;
  if (len7 < 126) return len7;
  std::size_t bytes = len7 == 126 ? 2 : 8;
  std::uint64_t len = 0;
  for (std::size_t i = 0; i < bytes; ++i) len = (len << 8) | static_cast<unsigned char>(h[2 + i]);
  return len;
}

}  // namespace

FrameGuard::FrameGuard(boost::beast::tcp_stream stream, std::size_t frame_max, std::string already_read,
                       std::chrono::steady_clock::duration close_wait)
    : next_(std::move(stream)), frame_max_(frame_max), close_wait_(close_wait) {
  scan(already_read.data(), already_read.size());
}

void FrameGuard::scan(const char* data, std::size_t n) {
  std::size_t at = 0;
  while (at < n) {
    if (payload_left_ > 0) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, n - at));
      ready_.append(data + at, take);
      payload_left_ -= take;
      at += take;
      continue;
    }
    header_[header_have_++] = data[at++];
    if (header_have_ < 2 || header_have_ < header_size(header_)) continue;
    auto size = header_size(header_);
    auto len = payload_length(header_);
    // Anything over 16 bits of length is sent in the 64-bit form; writing its largest legal
    // value makes the frame larger than any message limit.
    if (len > frame_max_ && (static_cast<unsigned char>(header_[1]) & 0x7F) == 127) {
      header_[2] = 0x7F;
      std::fill(header_.begin() + 3, header_.begin() + 10, static_cast<char>(0xFF));
    }
    ready_.append(header_.data(), size);
    header_have_ = 0;
    payload_left_ = len;
  }
}

void teardown(boost::beast::role_type role, FrameGuard& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer().socket(), ec);
}

}  // namespace vexo::http
