// The SHA-256 of a file on disk, read and hashed in pieces on the runtime's blocking threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexo::async {
class Runtime;
}

namespace vexo::library {

// Files are read in pieces of this size into one buffer, and hashed where they are read,
// hash_pieces_at_once pieces (8 MiB) a turn on a blocking thread. A piece this small stays in the
// core's own cache from the copy out of the page cache to the hash, so that neither goes through the
// cache and memory every core shares; much smaller, and the reads' calls cost more than they save.
inline constexpr std::size_t hash_read_size = std::size_t{128} << 10;
inline constexpr std::size_t hash_pieces_at_once = 64;

// The 64 lowercase hex digits of the file's SHA-256. Fails with "read {path}" around the system's
// reason when the file cannot be opened, and with the system's reason alone when a read fails.
boost::asio::awaitable<std::string> hash_local_file(async::Runtime& runtime, std::filesystem::path path);

// The same for the file at `rel` inside the install folder `dir`, opened beneath it and never through
// a link (see InstallTree); "read {path}" names the file's full path.
boost::asio::awaitable<std::string> hash_file_in(async::Runtime& runtime, std::filesystem::path dir,
                                                 std::string rel);

// The same, or nothing without a read when what is at `rel` is not `size` bytes long, is a link or
// has one on the way, or its metadata cannot be read. The look at its length, the open and the first
// turn of reads share one hop to a blocking thread.
boost::asio::awaitable<std::optional<std::string>> hash_file_in_of_size(async::Runtime& runtime,
                                                                        std::filesystem::path dir,
                                                                        std::string rel, std::uint64_t size);

}  // namespace vexo::library
