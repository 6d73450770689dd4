// The loopback HTTP server: HTTP/1.1 (with connection take-over for upgrades) and cleartext
// HTTP/2 with prior knowledge on the same port, both served through one Router.
#pragma once

#include "support/http/router.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vexo::http {

struct ServerOptions {
  std::size_t header_limit = 16 * 1024;  // bytes of an HTTP/1.1 request head
};

namespace detail {
struct ConnectionState;
}

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds a listener on 127.0.0.1:port (0: the system picks a free port) without any
  // address-reuse option, so the bind fails while another socket holds the port. Throws
  // vexo::Error with the system's reason ("Address already in use").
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

  Server(asio::ip::tcp::acceptor acceptor, ServerOptions options);

 private:
  asio::awaitable<void> serve_connection(std::shared_ptr<detail::ConnectionState> connection);
  void track(const std::shared_ptr<detail::ConnectionState>& connection);

  asio::ip::tcp::acceptor acceptor_;
  ServerOptions options_;
  std::uint16_t port_;
  std::shared_ptr<const Router> router_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<detail::ConnectionState>> connections_;
};

}  // namespace vexo::http
