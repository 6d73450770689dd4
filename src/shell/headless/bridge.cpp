#include "shell/headless/bridge.hpp"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <set>
#include <thread>

#include "support/error.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/system_error.hpp"

#include <fmt/format.h>

namespace vexo::shell::headless {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

namespace {
// A line longer than this ends the client's connection: the page never sends anything near it.
constexpr std::size_t max_line = 4 << 20;
}  // namespace

// Lives on the bridge's thread only; the bridge's other threads reach it by posting.
class BridgeClient : public std::enable_shared_from_this<BridgeClient> {
 public:
  BridgeClient(Socket socket, Bridge::OnMessage& on_message, std::set<std::shared_ptr<BridgeClient>>& clients)
      : socket_(std::move(socket)), on_message_(on_message), clients_(clients) {}

  void start() { read_line(); }

  void write(std::string line) {
    line += '\n';
    queue_.push_back(std::move(line));
    if (queue_.size() == 1) write_next();
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void read_line() {
    asio::async_read_until(socket_, asio::dynamic_buffer(input_, max_line), '\n',
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             if (ec) return self->drop();
                             std::string line = self->input_.substr(0, n - 1);
                             self->input_.erase(0, n);
                             self->handle(line);
                             self->read_line();
                           });
  }

  void handle(const std::string& line) {
    auto parsed = json::read<nlohmann::json>(line);
    if (!parsed || !parsed.value().is_object()) {
      log::debug(log::target::root, "the bridge ignored a line that is not a JSON object");
      return;
    }
    on_message_(weak_from_this(), std::move(parsed).value());
  }

  void write_next() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->drop();
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->write_next();
                      });
  }

  void drop() {
    close();
    clients_.erase(shared_from_this());
  }

  Socket socket_;
  Bridge::OnMessage& on_message_;
  std::set<std::shared_ptr<BridgeClient>>& clients_;
  std::string input_;
  std::deque<std::string> queue_;
};

struct Bridge::Impl {
  Impl(std::filesystem::path p, OnMessage m) : path(std::move(p)), on_message(std::move(m)), acceptor(io) {}

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, Socket socket) {
      if (ec) return;
      auto client = std::make_shared<BridgeClient>(std::move(socket), on_message, clients);
      clients.insert(client);
      client->start();
      accept();
    });
  }

  std::filesystem::path path;
  OnMessage on_message;
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor;
  std::set<std::shared_ptr<BridgeClient>> clients;
  std::thread thread;
};

Bridge::Bridge(std::filesystem::path path, OnMessage on_message)
    : impl_(std::make_unique<Impl>(std::move(path), std::move(on_message))) {
  const auto& p = impl_->path;
  with_context(fmt::format("serve the bridge at {}", p.string()), [&] {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) throw Error("a file that is not a socket is in the way");
      if (::unlink(p.c_str()) != 0) throw system_error(errno);
    }
    impl_->acceptor.open();
    // The socket is made without any permission for others, so no one else can connect in the
    // moment between bind and chmod.
    mode_t old = ::umask(0177);
    boost::system::error_code ec;
    impl_->acceptor.bind(asio::local::stream_protocol::endpoint(p.string()), ec);
    ::umask(old);
    if (ec) throw Error(ec.message());
    if (::chmod(p.c_str(), 0600) != 0) throw system_error(errno);
    impl_->acceptor.listen();
  });
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

Bridge::~Bridge() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& client : impl->clients) client->close();
  });
  // The closed sockets end every pending operation, so run() returns once they have run.
  impl_->thread.join();
  impl_->clients.clear();
  ::unlink(impl_->path.c_str());
}

void Bridge::send(const ClientRef& to, std::string line) {
  asio::post(impl_->io, [to, line = std::move(line)]() mutable {
    if (auto client = to.lock()) client->write(std::move(line));
  });
}

void Bridge::broadcast(std::string line) {
  asio::post(impl_->io, [impl = impl_.get(), line = std::move(line)] {
    for (const auto& client : impl->clients) client->write(line);
  });
}

}  // namespace vexo::shell::headless
