// The loopback HTTP server: HTTP/1.1 (with connection take-over for upgrades) and cleartext
// HTTP/2 with prior knowledge on the same port, both served through one Router.
#pragma once

#include "support/http/router.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexo::http {

struct ServerOptions {
  using Duration = std::chrono::steady_clock::duration;

  // Bytes of an HTTP/1.1 request head; for HTTP/2, of a request's header list counted as
  // SETTINGS_MAX_HEADER_LIST_SIZE counts it (name, value and 32 per field), which is advertised.
  std::size_t header_limit = 16 * 1024;
  // From the connection's start to its first complete request head (telling HTTP/2 from
  // HTTP/1.1 included), and from the first byte of each later HTTP/1.1 head to its end; an
  // HTTP/2 header block must end this long after it began. Past it the connection closes.
  Duration head_timeout = std::chrono::seconds(30);
  // How long a connection may wait for its next request: HTTP/1.1 after a reply, HTTP/2 while
  // no stream is open.
  Duration idle_timeout = std::chrono::seconds(60);
  // From the end of an HTTP/1.1 request head to the end of its body; for HTTP/2, from the end
  // of a stream's header block to the end of the stream. Past it the connection closes.
  Duration body_timeout = std::chrono::seconds(30);
  // How long a reply may take to go out: a peer that stops reading (over HTTP/2, one that
  // keeps its receive window at zero) loses the connection.
  Duration write_timeout = std::chrono::seconds(30);
  // Until a request on it passes its route's sender check, a connection gets no longer than
  // this for its first head and between requests: a peer without the secret holds no place
  // for long.
  Duration stranger_timeout = std::chrono::seconds(5);
  // How long the rest of a refused request body is read and discarded before the close.
  Duration drain_timeout = std::chrono::seconds(5);
  // Connections served at once; one more gets a plain 503 and is closed. A connection handed
  // over (a WebSocket), or one that only drains a refused body before its close, no longer
  // counts, and none of the deadlines above apply to a handed-over one.
  std::size_t max_connections = 256;
};

namespace detail {
struct ConnectionState;
}

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds a listener on 127.0.0.1:port (0: the system picks a free port). The bind fails while
  // another socket listens on the port, but not for closed connections still in TIME_WAIT.
  // Throws vexo::Error with the system's reason ("Address already in use").
  static std::shared_ptr<Server> bind(asio::any_io_executor executor, std::uint16_t port,
                                      ServerOptions options = {});

  std::uint16_t port() const { return port_; }

  // Accepts until stop(); each connection is served by its own task on a strand of the
  // executor. An accept that fails because the peer refused, reset or aborted the connection
  // is dropped; any other failure is logged ("accept error: {}") and accepting resumes after
  // 1 s. Returns once the listener is closed.
  asio::awaitable<void> serve(Router router);

  // Closes the listener and every connection still served here (a connection handed over
  // belongs to its taker). Safe from any thread.
  void stop();

  // Connections being served here now: each counts from its accept until it ends or is handed
  // over. Safe from any thread.
  std::size_t open_connections() const { return served_; }

  Server(asio::ip::tcp::acceptor acceptor, ServerOptions options);

 private:
  asio::awaitable<void> accept_loop();
  static asio::awaitable<void> serve_connection(std::shared_ptr<Server> self,
                                                std::shared_ptr<detail::ConnectionState> connection);
  static asio::awaitable<void> refuse_connection(std::shared_ptr<Server> self,
                                                 std::shared_ptr<detail::ConnectionState> connection);
  void track(const std::shared_ptr<detail::ConnectionState>& connection);
  void close_all();

  asio::ip::tcp::acceptor acceptor_;
  ServerOptions options_;
  std::uint16_t port_;
  // The acceptor, the stopping flag and the list of connections are touched only here, so that
  // stop() never races an accept.
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<const Router> router_;
  bool stopping_ = false;
  std::vector<std::weak_ptr<detail::ConnectionState>> connections_;
  std::atomic<std::size_t> served_{0};    // connections counted against max_connections
  std::atomic<std::size_t> refusing_{0};  // closing connections that hold no place
};

}  // namespace vexo::http
