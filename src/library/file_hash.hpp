// The SHA-256 of a file on disk, read and hashed in pieces on the runtime's blocking threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vexo::async {
class Runtime;
}

namespace vexo::library {

// Files are read in pieces of this size into one buffer, and hashed where they are read,
// hash_pieces_at_once pieces a turn on a blocking thread.
inline constexpr std::size_t hash_read_size = std::size_t{1} << 20;
inline constexpr std::size_t hash_pieces_at_once = 8;

// The 64 lowercase hex digits of the file's SHA-256. Fails with "read {path}" around the system's
// reason when the file cannot be opened, and with the system's reason alone when a read fails.
boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path);

// The same for the file at `rel` inside the install folder `dir`, opened beneath it and never through
// a link (see InstallTree); "read {path}" names the file's full path.
boost::asio::awaitable<std::string> hash_file_in(async::Runtime& runtime, std::filesystem::path dir,
                                                 std::string rel);

}  // namespace vexo::library
