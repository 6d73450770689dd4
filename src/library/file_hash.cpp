#include "library/file_hash.hpp"

#include "library/install_tree.hpp"
#include "support/async/runtime.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace vexo::library {

namespace {

std::size_t read_piece(int fd, char* buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, hash_read_size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error(errno);
  }
}

// Each piece is hashed on the blocking thread that read it, while it is still in that core's cache,
// and a few pieces go in each time, so that the file costs a hop to a blocking thread every
// hash_pieces_at_once MiB rather than two every MiB. The task waits for each turn and looks at
// nothing in between, so the buffer and the digest are its own and a cancel ends the hash after
// the turn in progress.
template <typename Open>
boost::asio::awaitable<std::string> hash_opened(async::Runtime& runtime, Open open) {
  UniqueFd fd = co_await runtime.blocking(std::move(open));
  auto buffer = std::make_unique<char[]>(hash_read_size);
  crypto::Sha256 digest;
  for (bool ended = false; !ended;) {
    auto turn = [&fd, &buffer, &digest] {
      for (std::size_t i = 0; i < hash_pieces_at_once; ++i) {
        const std::size_t n = read_piece(fd.get(), buffer.get());
        if (n == 0) return true;
        digest.update(std::string_view(buffer.get(), n));
      }
      return false;
    };
    ended = co_await runtime.blocking(std::move(turn));
  }
  co_return digest.finish_hex();
}

}  // namespace

boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path) {
  auto open = [path] {
    try {
      return UniqueFd(fs::open_regular_file(path));
    } catch (const std::exception& e) {
      throw Error::from(e).with_context("read {}", path.string());
    }
  };
  co_return co_await hash_opened(runtime, std::move(open));
}

boost::asio::awaitable<std::string> hash_file_in(async::Runtime& runtime, std::filesystem::path dir,
                                                 std::string rel) {
  auto open = [dir = std::move(dir), rel = std::move(rel)] {
    try {
      UniqueFd fd = InstallTree::open(dir).open_file(rel, O_RDONLY | O_NONBLOCK);
      fs::require_regular_file(fd.get());
      return fd;
    } catch (const std::exception& e) {
      throw Error::from(e).with_context("read {}", (dir / rel).string());
    }
  };
  co_return co_await hash_opened(runtime, std::move(open));
}

}  // namespace vexo::library
