/*
 * Runs a server on a background thread and talks to it over a plain blocking socket. Bytes
 * received beyond the current response stay in the connection's buffer_, which the reading and
 * probing methods consult before the socket, so responses sent back to back are not lost.
 */
#include "tests/support/loopback.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <poll.h>

namespace vexo::testkit {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Port 0 lets the system pick a free port. The serve coroutine is queued before the thread starts,
// as run() returns at once when it has no work.
ServerThread::ServerThread(http::Router router, http::ServerOptions options)
    : server_(http::Server::bind(io_.get_executor(), 0, options)) {
  asio::co_spawn(io_, server_->serve(std::move(router)), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ServerThread::~ServerThread() {
  server_->stop();
  // Makes run() return even with connections still pending; otherwise the join could wait forever.
  io_.stop();
  thread_.join();
}

RawConnection::RawConnection(std::uint16_t port) : socket_(io_) {
  socket_.connect({asio::ip::address_v4::loopback(), port});
}

void RawConnection::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

RawResponse RawConnection::read(bool head_only) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // A reply to HEAD may announce a Content-Length with no body after it, and the parser would wait
  // for those bytes.
  parser.skip(head_only);
  auto buffer = asio::dynamic_buffer(buffer_);
  bhttp::read(socket_, buffer, parser);
  return parser.release();
}

RawResponse RawConnection::exchange(std::string_view bytes, bool head_only) {
  send(bytes);
  return read(head_only);
}

// Blocks until a byte, the end or an error arrives. A byte that does arrive is kept for the next
// read().
bool RawConnection::closed_by_peer() {
  if (!buffer_.empty()) return false;
  char byte;
  boost::system::error_code ec;
  socket_.read_some(asio::buffer(&byte, 1), ec);
  if (!ec) buffer_.push_back(byte);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

bool RawConnection::readable_within(std::chrono::milliseconds within) {
  // poll sees only what is still in the socket, not bytes already taken into buffer_.
  if (!buffer_.empty()) return true;
  pollfd ready{socket_.native_handle(), POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(within.count())) > 0;
}

bool RawConnection::ends_within(std::chrono::milliseconds within) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  // Leftover bytes would make readable_within answer true at once, and read_some could then block
  // past the deadline.
  buffer_.clear();
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable_within(left)) return false;
    char sink[4096];
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(sink), ec);
    if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

std::string request_bytes(std::string_view method, std::string_view target, std::string_view extra_headers,
                          std::string_view body) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", method, target, extra_headers);
  // The length counts bytes: a body of "ab" gives Content-Length: 2, then the blank line, then the
  // body.
  if (!body.empty()) out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace vexo::testkit
