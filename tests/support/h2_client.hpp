// An HTTP/2 client on nghttp2's client session over a blocking socket, for requests curl does
// not send: header blocks of any size, bodies left unfinished, a zero receive window, and
// connections left open.
#pragma once

#include <nghttp2/nghttp2.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/loopback.hpp"

namespace vexo::testkit {

// A ceiling and not a delay: a wait returns as soon as its condition holds, so a large value costs
// time only when a test fails.
inline constexpr auto h2_patience = std::chrono::milliseconds(10'000);

using Fields = std::vector<std::pair<std::string, std::string>>;

// nghttp2 does no I/O here: requests are queued in the session, flush takes out its bytes and
// writes them, and read_some feeds it what has arrived, upon which the static callbacks fill
// streams_. A request therefore goes out only once pump, run_until or one of the waits is called.
// Copying is ruled out because the session holds `this`.
class H2Client {
 public:
  struct Upload {
    std::size_t length = 0;
    bool end = true;
  };
  struct Stream {
    int status = 0;
    std::string body;
    bool closed = false;
    // The error code the stream closed with. 0 is both the start value and NGHTTP2_NO_ERROR, so it
    // tells something only once `closed` is true.
    std::uint32_t reset_code = 0;
    Upload upload;
    // Bytes handed to nghttp2 so far; read_upload keeps it from passing upload.length.
    std::size_t uploaded = 0;
  };

  // `window`: the receive window the client advertises for each stream (0 stalls every reply).
  explicit H2Client(std::uint16_t port, std::optional<std::uint32_t> window = std::nullopt) : conn_(port) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Client::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Client::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Client::on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Client::on_frame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Lets the client send blocks past what the server advertises.
    nghttp2_option_set_max_send_header_block_length(option, 64 * 1024 * 1024);
    // The session needs neither the callbacks nor the option object after this call, so both are
    // freed below. `this` becomes the user pointer that the callbacks cast back.
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window.value_or(65535)}};
    // Without a window the entry count is 0 and an empty SETTINGS frame is queued, which leaves
    // the protocol's default of 65,535 in force. `window` is tested for presence and not for its
    // value, so an explicit 0 is sent.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, window ? 1 : 0);
  }
  ~H2Client() { nghttp2_session_del(session_); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  std::int32_t get(std::string_view path, Fields extra = {}) {
    return request("GET", path, std::move(extra));
  }

  // A request with a body of `length` bytes ('x'), made up as it is sent; `end` false leaves the
  // stream open once they are out.
  std::int32_t put(std::string_view path, Fields extra, std::size_t length, bool end) {
    return request("PUT", path, std::move(extra), Upload{length, end});
  }

  std::int32_t request(std::string_view method, std::string_view path, Fields extra,
                       std::optional<Upload> upload = std::nullopt) {
    Fields fields{{":method", std::string(method)},
                  {":scheme", "http"},
                  {":authority", "127.0.0.1"},
                  {":path", std::string(path)}};
    // HTTP/2 wants the pseudo-header fields before the regular ones, so the caller's fields go
    // after the four above.
    for (auto& field : extra) fields.push_back(std::move(field));
    // The entries point into the strings of `fields`, so they are built only once it has stopped
    // growing. With NGHTTP2_NV_FLAG_NONE the session copies names and values on submission, so
    // `fields` may go when this returns.
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.read_callback = &H2Client::read_upload;
    // With no provider nghttp2 ends the stream along with the headers; with one it pulls the body
    // through read_upload.
    auto id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), upload ? &provider : nullptr,
                                     nullptr);
    auto& s = streams_[id];
    // In time, although the request is already queued: read_upload is called only from a later
    // flush.
    if (upload) s.upload = *upload;
    return id;
  }

  // Sends what is queued and what the server's windows let through, and reads what has come.
  void pump() {
    flush();
    // A wait of zero asks only what is there already, so this returns once the socket is quiet.
    // The flush after each read sends what the input called for, such as a SETTINGS
    // acknowledgement or body bytes that a window update has let through.
    while (!ended_ && conn_.readable_within(std::chrono::milliseconds(0))) {
      read_some();
      flush();
    }
  }

  // Sends what is queued and reads until `done` holds or the connection ends; false when
  // neither happened within the patience.
  bool run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + h2_patience;
    for (;;) {
      flush();
      // Asked before ended_, so a condition met by the last bytes counts even if the connection
      // ended right after them.
      if (done()) return true;
      if (ended_) return false;
      // The patience covers the whole call, so each wait gets only the rest: after 4 seconds,
      // 6,000 of the 10,000 milliseconds.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !conn_.readable_within(left)) return false;
      read_some();
    }
  }
  bool wait_closed(std::int32_t id) {
    return run_until([&] { return streams_[id].closed; });
  }
  bool wait_ended() {
    return run_until([&] { return ended_; }) || ended_;
  }
  bool ended() const { return ended_; }

  // Map entries stay put as others are added, so the reference goes on showing the stream as it
  // fills.
  const Stream& stream(std::int32_t id) { return streams_[id]; }
  // The server's first SETTINGS frame.
  const std::map<std::int32_t, std::uint32_t>& server_settings() const { return settings_; }

 private:
  void read_some() {
    std::uint8_t data[16384];
    boost::system::error_code ec;
    // Callers have checked that the socket is readable, so this blocking read returns at once. The
    // end of the connection comes as an error code, and a negative result from nghttp2 means the
    // session cannot go on; both set ended_.
    auto n = conn_.socket().read_some(boost::asio::buffer(data), ec);
    if (ec || nghttp2_session_mem_recv(session_, data, n) < 0) ended_ = true;
  }

  static ssize_t read_upload(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto& s = static_cast<H2Client*>(user)->streams_[id];
    // For a 5-byte body and room for 16,384, n is 5, uploaded reaches 5, and the end flag goes
    // with that same chunk.
    const auto n = std::min(length, s.upload.length - s.uploaded);
    std::memset(buf, 'x', n);
    s.uploaded += n;
    if (s.uploaded < s.upload.length) return static_cast<ssize_t>(n);
    if (s.upload.end) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    }
    // The bytes are out but the stream stays open: the last chunk goes without the end flag, and
    // the next call, with n at 0, is deferred. nghttp2 then asks no more until it is resumed,
    // which this client never does. With a length of 0 the first call is already deferred.
    return n > 0 ? static_cast<ssize_t>(n) : static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED);
  }

  void flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      // The bytes belong to the session and last only until the next call, so they are written at
      // once. 0 means nothing can go now, which includes a body that is deferred or waits for the
      // server's window.
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return;
      boost::system::error_code ec;
      boost::asio::write(conn_.socket(), boost::asio::buffer(data, static_cast<std::size_t>(n)), ec);
      if (ec) ended_ = true;
    }
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* user) {
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    if (n == ":status") {
      static_cast<H2Client*>(user)->streams_[frame->hd.stream_id].status =
          std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* user) {
    static_cast<H2Client*>(user)->streams_[id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
    auto& s = static_cast<H2Client*>(user)->streams_[id];
    s.closed = true;
    s.reset_code = code;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Client*>(user);
    // The acknowledgement of our own SETTINGS is a SETTINGS frame as well, and the server may send
    // further ones; both are passed over so that the first values stand.
    if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK) &&
        !self->settings_seen_) {
      self->settings_seen_ = true;
      for (std::size_t i = 0; i < frame->settings.niv; ++i)
        self->settings_[frame->settings.iv[i].settings_id] = frame->settings.iv[i].value;
    }
    return 0;
  }

  RawConnection conn_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::map<std::int32_t, std::uint32_t> settings_;
  bool settings_seen_ = false;
  // Set by a failed read or write or a session error, and never cleared.
  bool ended_ = false;
};

}  // namespace vexo::testkit
