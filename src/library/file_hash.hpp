// The SHA-256 of a file on disk, read in pieces on the runtime's blocking threads and hashed in the
// calling task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vexo::async {
class Runtime;
}

namespace vexo::library {

// Files are read in pieces of this size, up to hash_pieces_ahead of them ahead of the hashing, each
// in a buffer of its own: a file being hashed holds at most 4 MiB.
inline constexpr std::size_t hash_read_size = std::size_t{1} << 20;
inline constexpr std::size_t hash_pieces_ahead = 4;

// The 64 lowercase hex digits of the file's SHA-256. Fails with "read {path}" around the system's
// reason when the file cannot be opened, and with the system's reason alone when a read fails.
boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path);

// The same for the file at `rel` inside the install folder `dir`, opened beneath it and never through
// a link (see InstallTree); "read {path}" names the file's full path.
boost::asio::awaitable<std::string> hash_file_in(async::Runtime& runtime, std::filesystem::path dir,
                                                 std::string rel);

}  // namespace vexo::library
