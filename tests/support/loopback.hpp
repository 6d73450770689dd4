// Small pieces for tests that talk to a server on 127.0.0.1: a server running a router on its
// own thread, and a blocking HTTP/1.1 client that sends exact bytes.
#pragma once

#include "support/http/router.hpp"
#include "support/http/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vexo::testkit {

// Serves `router` on 127.0.0.1 (a free port) until destroyed.
class ServerThread {
 public:
  explicit ServerThread(http::Router router, http::ServerOptions options = {});
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  std::uint16_t port() const { return server_->port(); }
  http::Server& server() { return *server_; }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<http::Server> server_;
  std::thread thread_;
};

using RawResponse = boost::beast::http::response<boost::beast::http::string_body>;

// One blocking connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);

  void send(std::string_view bytes);
  // Reads one response; `head_only` for the reply to a HEAD request.
  RawResponse read(bool head_only = false);
  RawResponse exchange(std::string_view bytes, bool head_only = false);
  // True when the server has closed the connection (reads end of stream).
  bool closed_by_peer();
  // Waits at most `within` for bytes (or the end of the stream) to read.
  bool readable_within(std::chrono::milliseconds within);
  // Reads and drops whatever the server sends; true once it has closed the connection, false
  // when it is still open after `within`.
  bool ends_within(std::chrono::milliseconds within);

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;
};

// "METHOD target HTTP/1.1" with Host, the extra header lines (each ending in \r\n) and a
// Content-Length for a non-empty body.
std::string request_bytes(std::string_view method, std::string_view target,
                          std::string_view extra_headers = {}, std::string_view body = {});

}  // namespace vexo::testkit
