#include "content/local_copy.hpp"

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vexo::content {
namespace {

// Each block is hashed right after it is read, while it is still in cache.
constexpr std::size_t read_block = std::size_t{1} << 20;

}  // namespace

std::string read_local_copy(const LocalCopy& copy, const Chunk& chunk) {
  if (copy.length != chunk.size) throw Error("local copy is the wrong length");
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (copy.offset > max_offset || copy.length > max_offset - copy.offset) throw system_error(EINVAL);

  const UniqueFd file(fs::open_regular_file(copy.path));
  std::string bytes(static_cast<std::size_t>(copy.length), '\0');
  crypto::Sha256 digest;
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t want = std::min(read_block, bytes.size() - got);
    const std::size_t n = fs::read_at(file.get(), bytes.data() + got, want, copy.offset + got);
    if (n == 0) throw Error("unexpected end of file");
    digest.update(std::string_view(bytes).substr(got, n));
    got += n;
  }
  if (digest.finish_hex() != chunk.hash)
    throw Error("local copy does not hash to the chunk it is supposed to be");
  return bytes;
}

}  // namespace vexo::content
