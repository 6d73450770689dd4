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

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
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

// Reads and hashes up to hash_pieces_at_once pieces; true once the file has ended.
bool hash_turn(int fd, char* buffer, crypto::Sha256& digest) {
  for (std::size_t i = 0; i < hash_pieces_at_once; ++i) {
    const std::size_t n = read_piece(fd, buffer);
    if (n == 0) return true;
    digest.update(std::string_view(buffer, n));
  }
  return false;
}

// Each piece is hashed on the blocking thread that read it, while it is still in that core's cache,
// and many pieces go in each time, so that the file costs a hop to a blocking thread every
// hash_pieces_at_once pieces rather than two every piece. The first turn opens the file too, so that a
// small file costs one hop in all. The task waits for each turn and looks at nothing in between, so
// the buffer and the digest are its own and a cancel ends the hash after the turn in progress.
// `open` gives nothing for a file not to be read, and then so does the hash.
template <typename Open>
boost::asio::awaitable<std::optional<std::string>> hash_opened(async::Runtime& runtime, Open open) {
  std::optional<UniqueFd> fd;
  // Every byte is written by a read before it is hashed.
  const auto buffer = std::make_unique_for_overwrite<char[]>(hash_read_size);
  crypto::Sha256 digest;
  auto first = [&open, &fd, &buffer, &digest] {
    fd = open();
    return !fd || hash_turn(fd->get(), buffer.get(), digest);
  };
  bool ended = co_await runtime.blocking(std::move(first));
  while (!ended) {
    auto turn = [&fd, &buffer, &digest] { return hash_turn(fd->get(), buffer.get(), digest); };
    ended = co_await runtime.blocking(std::move(turn));
  }
  if (!fd) co_return std::nullopt;
  co_return digest.finish_hex();
}

// Opens the file at `rel` beneath `dir` for reading; failures name its full path.
UniqueFd open_in(const std::filesystem::path& dir, const std::string& rel) {
  try {
    UniqueFd fd = InstallTree::open(dir).open_file(rel, O_RDONLY | O_NONBLOCK);
    fs::require_regular_file(fd.get());
    return fd;
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("read {}", (dir / rel).string());
  }
}

// The length of what is at `rel`, or nothing when its metadata cannot be read or a link is there or
// on the way: a link, whatever it points to, is not the game's file.
std::optional<std::uint64_t> length_in(const std::filesystem::path& dir, const std::string& rel) {
  try {
    const auto st = InstallTree::open(dir).stat(rel);
    if (!st || S_ISLNK(st->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st->st_size);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path) {
  auto open = [path]() -> std::optional<UniqueFd> {
    try {
      return UniqueFd(fs::open_regular_file(path));
    } catch (const std::exception& e) {
      throw Error::from(e).with_context("read {}", path.string());
    }
  };
  co_return *co_await hash_opened(runtime, std::move(open));
}

boost::asio::awaitable<std::string> hash_file_in(async::Runtime& runtime, std::filesystem::path dir,
                                                 std::string rel) {
  auto open = [dir = std::move(dir), rel = std::move(rel)]() -> std::optional<UniqueFd> {
    return open_in(dir, rel);
  };
  co_return *co_await hash_opened(runtime, std::move(open));
}

boost::asio::awaitable<std::optional<std::string>> hash_file_in_of_size(async::Runtime& runtime,
                                                                        std::filesystem::path dir,
                                                                        std::string rel, std::uint64_t size) {
  auto open = [dir = std::move(dir), rel = std::move(rel), size]() -> std::optional<UniqueFd> {
    const auto length = length_in(dir, rel);
    if (!length || *length != size) return std::nullopt;
    return open_in(dir, rel);
  };
  co_return co_await hash_opened(runtime, std::move(open));
}

}  // namespace vexo::library
