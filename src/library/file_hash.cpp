#include "library/file_hash.hpp"

#include "library/install_tree.hpp"
#include "support/async/channel.hpp"
#include "support/async/runtime.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace vexo::library {

namespace {

// One piece read into the buffer `slot`; `length` 0 is the file's end.
struct Piece {
  std::size_t slot = 0;
  std::size_t length = 0;
  std::exception_ptr failure;
};

// What a hash shares with its read job in flight. The job holds it too, so that a hash that ends
// early (cancelled) leaves the buffers and the file to the job, which stops before its next read.
struct ReadAhead {
  UniqueFd fd;
  std::array<std::unique_ptr<char[]>, hash_pieces_ahead> buffers;
  async::Channel<Piece> filled;  // unbounded: the job never waits
  std::atomic<bool> abandoned = false;
};

std::size_t read_piece(int fd, char* buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, hash_read_size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error(errno);
  }
}

// Runs on a blocking thread: reads the next `count` pieces in the file's order into the buffers
// from `slot` on (round the ring), handing each over as soon as it is read. Stops after the end or
// a failure, which is the last piece it hands over.
void read_pieces(const std::shared_ptr<ReadAhead>& ahead, std::size_t slot, std::size_t count) {
  for (std::size_t i = 0; i < count && !ahead->abandoned; ++i, slot = (slot + 1) % hash_pieces_ahead) {
    Piece piece;
    piece.slot = slot;
    try {
      piece.length = read_piece(ahead->fd.get(), ahead->buffers[slot].get());
    } catch (...) {
      piece.failure = std::current_exception();
    }
    const bool last = piece.failure || piece.length == 0;
    (void)ahead->filled.try_send(std::move(piece));
    if (last) break;
  }
}

// Reads on the blocking threads run ahead of the hashing in this task: while it hashes one piece,
// the next ones are read, so that neither waits for the other. One job at a time per file keeps the
// reads in the file's order: the next starts once every piece asked for has been handed over (a job
// that met the end or a failure hands over fewer, and none follows it). A job fills every buffer free
// when it starts, and starts once two are free (or the hash waits), so that a blocking thread wakes
// about once every two pieces.
template <typename Open>
boost::asio::awaitable<std::string> hash_opened(async::Runtime& runtime, Open open) {
  auto ahead = std::make_shared<ReadAhead>();
  ahead->fd = co_await runtime.blocking(std::move(open));
  for (auto& buffer : ahead->buffers) buffer = std::make_unique<char[]>(hash_read_size);
  struct Leave {
    ReadAhead& ahead;
    ~Leave() { ahead.abandoned = true; }
  };
  const Leave leave{*ahead};

  std::size_t free = hash_pieces_ahead;  // buffers neither read into nor hashed, from `next` on
  std::size_t next = 0;
  std::size_t asked = 0;  // pieces asked for and not received yet
  auto start_reads = [&](std::size_t at_least) {
    if (free < at_least || ahead->filled.size() != asked) return;
    runtime.post_blocking([ahead, slot = next, count = free] { read_pieces(ahead, slot, count); });
    asked += free;
    next = (next + free) % hash_pieces_ahead;
    free = 0;
  };

  crypto::Sha256 digest;
  for (;;) {
    std::optional<Piece> piece = ahead->filled.try_receive();
    if (!piece) {
      start_reads(1);
      piece = co_await ahead->filled.receive();
    }
    --asked;
    if (piece->failure) std::rethrow_exception(piece->failure);
    if (piece->length == 0) break;
    start_reads(2);
    digest.update(std::string_view(ahead->buffers[piece->slot].get(), piece->length));
    ++free;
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
