#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shell/file_name.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

#include <fmt/format.h>

namespace vexo::shell {
namespace {

constexpr std::string_view log_target = "vexo_launcher_lib::shell";
// A launcher that holds the lock may not be listening yet, or may be just ending: the later
// launch tries again for about five seconds before it gives up.
constexpr auto retry_pause = std::chrono::milliseconds(20);
constexpr int max_attempts = 250;
// Neither side waits for ever on a peer that stopped talking.
constexpr timeval io_timeout{.tv_sec = 10, .tv_usec = 0};

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    throw Error::format("the socket path {} is longer than {} bytes", text, sizeof address.sun_path - 1);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_timeout, sizeof io_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_timeout, sizeof io_timeout);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_exact(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, bytes.data() + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    if (n == 0) throw Error("the connection closed early");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// False when nobody listens (yet, or any more); true once the running launcher took it.
bool hand_over(const sockaddr_un& address, std::string_view message) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw system_error(errno);
  set_timeouts(socket.get());
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    throw system_error(errno).with_context("connect to {}", address.sun_path);
  }
  try {
    send_all(socket.get(), message);
    if (read_exact(socket.get(), 1)[0] != handover::ack) throw Error("unexpected answer");
  } catch (Error& e) {
    throw std::move(e).with_context("hand the launch over to the running launcher");
  }
  return true;
}

UniqueFd listen_on(const std::filesystem::path& path, const sockaddr_un& address) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw system_error(errno).with_context("listen on {}", path.string());
  // Whoever holds the lock owns the socket file: one still there was left by a launcher
  // that ended without removing it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw system_error(errno).with_context("remove the old socket {}", path.string());
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    throw system_error(errno).with_context("listen on {}", path.string());
  }
  return socket;
}

}  // namespace

class SingleInstance::Listener {
 public:
  Listener(UniqueFd lock, UniqueFd socket, std::filesystem::path socket_path,
           OnSecondInstance on_second_instance)
      : lock_(std::move(lock)),
        socket_(std::move(socket)),
        socket_path_(std::move(socket_path)),
        on_second_instance_(std::move(on_second_instance)),
        wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (!wake_) throw system_error(errno).with_context("listen on {}", socket_path_.string());
    thread_ = std::thread([this] { run(); });
  }

  ~Listener() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(socket_path_.c_str());
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{.fd = socket_.get(), .events = POLLIN, .revents = 0},
                       {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::error(log_target, "stopped listening for later launches", {{"err", system_error(errno).text()}});
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) serve_one();
    }
  }

  void serve_one() {
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;  // the peer gave up already, or a signal came in between
    try {
      set_timeouts(connection.get());
      const std::size_t size = handover::payload_size(read_exact(connection.get(), handover::header_size));
      Launch launch = handover::decode(read_exact(connection.get(), size));
      try {
        on_second_instance_(std::move(launch));
      } catch (const std::exception& e) {
        log::warn(log_target, "the handler of a later launch failed", {{"err", Error::from(e).text()}});
      }
      send_all(connection.get(), std::string_view(&handover::ack, 1));
    } catch (const Error& e) {
      log::warn(log_target, "could not take a later launch", {{"err", e.text()}});
    }
  }

  UniqueFd lock_;
  UniqueFd socket_;
  std::filesystem::path socket_path_;
  OnSecondInstance on_second_instance_;
  UniqueFd wake_;
  std::thread thread_;
};

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

SingleInstance SingleInstance::acquire(std::string_view app_id, const std::filesystem::path& private_dir,
                                       const Launch& launch, OnSecondInstance on_second_instance) {
  if (!is_plain_file_name(app_id)) throw Error::format("\"{}\" cannot name a single-instance lock", app_id);
  with_context(fmt::format("prepare {}", private_dir.string()), [&] { fs::ensure_private_dir(private_dir); });
  const auto lock_path = private_dir / (std::string(app_id) + ".lock");
  const auto socket_path = private_dir / (std::string(app_id) + ".sock");
  const sockaddr_un address = socket_address(socket_path);
  const std::string message = handover::encode(launch);

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) throw system_error(errno).with_context("open {}", lock_path.string());
  for (int attempt = 1;; ++attempt) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      UniqueFd socket = listen_on(socket_path, address);
      return SingleInstance(std::make_unique<Listener>(std::move(lock), std::move(socket), socket_path,
                                                       std::move(on_second_instance)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw system_error(errno).with_context("lock {}", lock_path.string());
    if (hand_over(address, message)) return SingleInstance(nullptr);
    if (attempt == max_attempts) {
      throw Error::format("another launcher holds {} but does not listen on {}", lock_path.string(),
                          socket_path.string());
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

std::filesystem::path SingleInstance::default_dir(std::string_view app_id, const KnownFolders& folders) {
  if (auto runtime = folders.runtime()) return *runtime / app_id;
  return folders.make_temp() / fmt::format("{}-{}", app_id, ::getuid());
}

}  // namespace vexo::shell
