// Whole-file reads and writes, and private folders and files for the current user.
//
// Failures are vexo::Error. When the operating system refuses, the message is its reason alone
// ("No such file or directory"); when a check of ours refuses, it is a short reason ("is a symbolic
// link"). Neither names the path: the caller adds the context it wants ("write {}", "create {}").
//
// Every function here blocks on the disk: from a task, call it through async::blocking, never on a
// worker thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.hpp"

namespace vexo {
class Error;
}

namespace vexo::fs {

inline constexpr mode_t default_file_mode = 0644;
inline constexpr mode_t private_file_mode = 0600;
inline constexpr mode_t private_dir_mode = 0700;

// Replaces the file with `bytes` so that a reader or a crash sees either the old file or the new one,
// never a mix: a temporary file in the same folder, written whole and synced, renamed over the target,
// then the folder synced. If any step up to the rename fails, the old file is untouched and the
// temporary file is gone; a failure to sync the folder afterwards is still reported, with the new file in
// place. When `path` is a regular file already, the new file keeps its permission bits exactly; otherwise
// it gets `mode` less the process umask. A symbolic link at `path` is replaced, never followed.
void write_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = default_file_mode);

// write_atomic of the file `name` in the open folder `folder`, for callers that resolved the folder
// themselves (never through a link). `name` is one file name.
void write_atomic_at(int folder, const std::string& name, std::string_view bytes,
                     mode_t mode = default_file_mode);

// Whether a rename's folder is synced at once, or later by the caller (sync_folder), which may let one
// sync cover several renames. Until the folder is synced, a power loss may leave the old file in place.
enum class FolderSync { Now, Later };

// write_atomic_at in two steps, for callers with other work to get on the disk first: the constructor
// writes and syncs the new content under a temporary name beside the file, put_in_place() renames it
// over the file and syncs the folder (or leaves that to the caller). A replacement destroyed before it
// was put in place removes its temporary file and leaves the old file as it was.
class PendingReplace {
 public:
  PendingReplace(UniqueFd folder, std::string name, std::string_view bytes, mode_t mode = default_file_mode);
  ~PendingReplace();
  PendingReplace(const PendingReplace&) = delete;
  PendingReplace& operator=(const PendingReplace&) = delete;

  void put_in_place(FolderSync sync = FolderSync::Now);

 private:
  UniqueFd folder_;
  std::string name_;
  std::string temp_;
};

// Syncs the open folder `folder`, so that files created, renamed or removed in it last through a crash.
// A file system that cannot sync a folder at all is passed over; any other failure throws.
void sync_folder(int folder);

// Reads up to `length` bytes at `offset` of the open file `fd` into `out`, retrying a read that a
// signal interrupted; fewer bytes only at the end of the file, 0 past it.
std::size_t read_at(int fd, char* out, std::size_t length, std::uint64_t offset);

// The rest of a file the caller opened (with O_NONBLOCK, so a FIFO could not hang the open), from its
// current position to its end: only a regular file, and at most `max` bytes, else it fails.
std::string read_open_file(int fd, std::size_t max);

// Makes sure `path` is a folder that only the current user can use, creating it with mode 0700 when it
// is missing (missing parents are created with the ordinary mode). An existing folder is refused when it
// is a symbolic link, not a folder, owned by another user, or writable by group or others (someone else
// may already have put files in it); one that is merely readable or searchable by others is tightened
// to 0700.
void ensure_private_dir(const std::filesystem::path& path);

// write_atomic with mode 0600, also over an existing file of another mode; a link at `path` is replaced,
// never written through.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

enum class Links { Follow, Refuse };

// The whole file. With Links::Refuse a symbolic link as the last component is an error. For what the
// launcher does not take from outside (its own /proc entries, a test's FIFO): a file someone else may
// have put there is read with a limit, below.
std::string read_file(const std::filesystem::path& path, Links links = Links::Follow);

// As read_file, but a missing file gives nullopt instead of an error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               Links links = Links::Follow);

// The reads of files from outside, and of every file that may have been replaced since the launcher
// wrote it: they open the file without blocking (a FIFO put at the path never holds the open up) and
// take a regular file only: a folder fails as the system reads it ("Is a directory"), anything else
// (a device such as a link to /dev/zero, a FIFO, a socket) is "is not a regular file".

// As read_file, but a file longer than `max` bytes is an error ("is larger than {max} bytes") and no
// more than max + 1 bytes are read.
std::string read_file_limited(const std::filesystem::path& path, std::size_t max,
                              Links links = Links::Follow);

// read_file_limited, but a missing file gives nullopt instead of an error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, std::size_t max,
                                               Links links = Links::Follow);

// Opens the file for reading as the reads above do, for a caller that reads it in pieces; the caller
// closes the descriptor.
int open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

// The check of the reads above for a descriptor the caller opened itself (with O_NONBLOCK, so the open
// could not hang): anything but a regular file or a folder is "is not a regular file".
void require_regular_file(int fd);

// Removes a file (or a link, never its target). Returns false when nothing was there.
bool remove_file_if_exists(const std::filesystem::path& path);

// The names of the entries of `folder`, "." and ".." left out, in the order the system lists them.
// An entry the system fails to give is skipped and `on_unreadable` hears why; the listing goes on
// with the next one, and ends only when the failures come `max_unreadable_in_a_row` times in a row
// (the folder itself has gone bad). Fails when the folder cannot be opened.
inline constexpr int max_unreadable_in_a_row = 3;
std::vector<std::string> folder_names(const std::filesystem::path& folder,
                                      const std::function<void(const Error&)>& on_unreadable);

}  // namespace vexo::fs
