#include "library/file_hash.hpp"

#include "shell/unique_fd.hpp"
#include "support/async/runtime.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace vexo::library {

boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path) {
  auto open = [&path] {
    try {
      return shell::UniqueFd(fs::open_regular_file(path));
    } catch (const std::exception& e) {
      throw Error::from(e).with_context("read {}", path.string());
    }
  };
  shell::UniqueFd fd = co_await runtime.blocking(std::move(open));
  auto buffer = std::make_unique<char[]>(hash_read_size);
  crypto::Sha256 digest;
  for (;;) {
    auto read = [&fd, &buffer] {
      for (;;) {
        ssize_t n = ::read(fd.get(), buffer.get(), hash_read_size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw Error(std::strerror(errno));
      }
    };
    std::size_t n = co_await runtime.blocking(std::move(read));
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), n));
  }
  co_return digest.finish_hex();
}

}  // namespace vexo::library
