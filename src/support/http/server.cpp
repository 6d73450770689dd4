#include "support/http/server.hpp"

#include "support/error.hpp"
#include "support/http/connection.hpp"
#include "support/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <chrono>
#include <string_view>

namespace vexo::http {
namespace {

constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool dropped_silently(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

// A connection's strand. Over the io_context's own executor it fits inside an any_io_executor, so
// each of the connection's many executor copies is a plain copy, with no heap target to share and
// no second type-erased hop on every completion.
asio::any_io_executor connection_strand(const asio::any_io_executor& executor) {
  if (const auto* context = executor.target<asio::io_context::executor_type>())
    return asio::make_strand(*context);
  return asio::make_strand(executor);
}

}  // namespace

void detail::ConnectionState::close() {
  if (handed_over) return;
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

std::shared_ptr<Server> Server::bind(asio::any_io_executor executor, std::uint16_t port,
                                     ServerOptions options) {
  asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR lets a port be bound again while connections that this side closed linger in
  // TIME_WAIT (a launcher taking over the port its predecessor left with games linked); a port
  // that another socket still listens on is refused all the same. Never SO_REUSEPORT: two live
  // listeners must not share a port.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error(ec.message());
  return std::make_shared<Server>(std::move(acceptor), options);
}

Server::Server(asio::ip::tcp::acceptor acceptor, ServerOptions options)
    : acceptor_(std::move(acceptor)),
      options_(options),
      port_(acceptor_.local_endpoint().port()),
      strand_(asio::make_strand(acceptor_.get_executor())) {}

asio::awaitable<void> Server::serve(Router router) {
  router_ = std::make_shared<const Router>(std::move(router));
  co_await asio::co_spawn(strand_, accept_loop(), asio::use_awaitable);
}

asio::awaitable<void> Server::accept_loop() {
  auto self = shared_from_this();
  auto executor = acceptor_.get_executor();
  while (!stopping_) {
    auto strand = connection_strand(executor);
    auto [ec, socket] = co_await acceptor_.async_accept(strand, use_tuple);
    if (stopping_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    if (ec) {
      if (dropped_silently(ec)) continue;
      log::error(log::target::http, fmt::format("accept error: {}", ec.message()));
      asio::steady_timer pause(strand_, std::chrono::seconds(1));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto connection = std::make_shared<detail::ConnectionState>(std::move(socket));
    if (served_ >= options_.max_connections) {
      asio::co_spawn(strand, refuse_connection(self, std::move(connection)), asio::detached);
      continue;
    }
    ++served_;
    track(connection);
    asio::co_spawn(strand, serve_connection(self, std::move(connection)), asio::detached);
  }
}

void Server::track(const std::shared_ptr<detail::ConnectionState>& connection) {
  std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
  connections_.push_back(connection);
}

void Server::stop() {
  asio::dispatch(strand_, [self = shared_from_this()] { self->close_all(); });
}

void Server::close_all() {
  stopping_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  for (auto& weak : connections_) {
    if (auto connection = weak.lock()) {
      asio::post(connection->stream.get_executor(), [connection] { connection->close(); });
    }
  }
  connections_.clear();
}

asio::awaitable<void> Server::refuse_connection(std::shared_ptr<Server> self,
                                                std::shared_ptr<detail::ConnectionState> connection) {
  // Each refusal lingers a little so that its reply is read; past as many refusals as there
  // are places, connections are simply closed.
  if (++self->refusing_ <= self->options_.max_connections) {
    co_await detail::refuse_http1(*connection, self->options_);
  }
  --self->refusing_;
  connection->close();
}

asio::awaitable<void> Server::serve_connection(std::shared_ptr<Server> self,
                                               std::shared_ptr<detail::ConnectionState> connection) {
  struct Place {
    Server& server;
    bool held = true;
    bool draining = false;
    ~Place() {
      if (held) --server.served_;
      if (draining) --server.refusing_;
    }
  } place{*self};
  connection->leave_place = [&place] {
    if (place.held) {
      place.held = false;
      --place.server.served_;
    }
    if (place.draining) return true;
    if (++place.server.refusing_ > place.server.options_.max_connections) {
      --place.server.refusing_;
      return false;
    }
    place.draining = true;
    return true;
  };
  auto first_head_by =
      std::chrono::steady_clock::now() + connection->wait_bound(self->options_.head_timeout, self->options_);
  connection->stream.expires_at(first_head_by);
  // Read only as far as needed to tell the HTTP/2 preface from an HTTP/1.1 request line.
  beast::flat_buffer buffer;
  bool h2 = false;
  for (;;) {
    auto data = buffer.cdata();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    auto n = std::min(seen.size(), h2_preface.size());
    if (seen.substr(0, n) != h2_preface.substr(0, n)) break;
    if (n == h2_preface.size()) {
      h2 = true;
      break;
    }
    auto [ec, got] = co_await connection->stream.async_read_some(buffer.prepare(4096), use_tuple);
    if (ec) co_return;
    buffer.commit(got);
  }
  if (h2) {
    connection->stream.expires_never();
    co_await detail::serve_h2c(connection, self->router_, self->options_, std::move(buffer), first_head_by);
  } else {
    co_await detail::serve_http1(connection, self->router_, self->options_, std::move(buffer));
  }
  // The place it refers to ends with this frame.
  connection->leave_place = {};
  connection->close();
}

}  // namespace vexo::http
