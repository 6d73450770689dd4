#include "support/fs.hpp"

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace vexo::fs {
namespace {

// Closes now so that a late write error (reported by close on some file systems) is seen.
void close_reporting(UniqueFd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) throw system_error(errno);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

constexpr std::size_t no_limit = std::string::npos;

enum class Kind { Any, Regular };

// -1 only for a missing file when `missing_ok`.
int open_for_reading(const std::filesystem::path& path, Links links, Kind kind, bool missing_ok = false) {
  // O_NONBLOCK: a FIFO put where a file should be would otherwise hold the open up until someone
  // writes to it. It changes nothing for a regular file.
  int flags = O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0) |
              (kind == Kind::Regular ? O_NONBLOCK : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    if (errno == ENOENT && missing_ok) return -1;
    if (errno == ELOOP && links == Links::Refuse) throw Error("is a symbolic link");
    throw system_error(errno);
  }
  if (kind == Kind::Regular) require_regular_file(fd.get());
  return fd.release();
}

// Reads to the end, or until more than `max` bytes were seen.
std::string read_to_end(int fd, std::size_t max = no_limit) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Room for the file and the one byte that shows it ended, never more than the limit allows.
    const auto size = static_cast<std::size_t>(st.st_size);
    out.reserve(max == no_limit ? size + 1 : std::min(size, max) + 1);
  }
  std::array<char, 64 * 1024> buffer{};
  while (max == no_limit || out.size() <= max) {
    std::size_t want = max == no_limit ? buffer.size() : std::min(buffer.size(), max - out.size() + 1);
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_limited(int fd, std::size_t max) {
  std::string out = read_to_end(fd, max);
  if (out.size() > max) throw Error::format("is larger than {} bytes", max);
  return out;
}

// The permission bits of the regular file `name` in the folder, when there is one (a link is not
// followed).
std::optional<mode_t> existing_mode(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

enum class ExistingMode { Keep, Replace };

// The new content of `name`, written whole and synced under a temporary name beside it; returns that
// name. On a failure the temporary file is gone.
std::string write_beside(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                         ExistingMode existing) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw Error("no file name");
  const std::optional<mode_t> kept =
      existing == ExistingMode::Keep ? existing_mode(folder, name.c_str()) : std::nullopt;
  std::string temp;
  int raw_fd = -1;
  for (int attempt = 0; raw_fd < 0; ++attempt) {
    // Appended piece by piece: GCC 12 at -O3 takes `"." + string` for an overflowing copy.
    temp = ".";
    temp += name;
    temp += ".tmp-";
    temp += crypto::random_hex(8);
    raw_fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (raw_fd < 0 && (errno != EEXIST || attempt == 8)) throw system_error(errno);
  }
  UniqueFd fd(raw_fd);
  try {
    // Exactly the old file's mode, whatever the umask: an executable stays executable, a private
    // file stays private.
    if (kept && ::fchmod(fd.get(), *kept) != 0) throw system_error(errno);
    write_all(fd.get(), bytes);
    if (::fsync(fd.get()) != 0) throw system_error(errno);
    close_reporting(fd);
  } catch (...) {
    ::unlinkat(folder, temp.c_str(), 0);
    throw;
  }
  return temp;
}

// Renames the temporary file over `name` and syncs the folder (unless the caller does it later); a
// failed rename removes it.
void put_in_place(int folder, const std::string& temp, const std::string& name,
                  FolderSync sync = FolderSync::Now) {
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    throw system_error(err);
  }
  if (sync == FolderSync::Now) sync_folder(folder);
}

void replace_file_at(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                     ExistingMode existing) {
  put_in_place(folder, write_beside(folder, name, bytes, mode, existing), name);
}

void replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                  ExistingMode existing) {
  if (!path.has_filename()) throw Error("no file name");
  UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw system_error(errno);
  replace_file_at(folder.get(), path.filename().string(), bytes, mode, existing);
}

}  // namespace

void sync_folder(int folder) {
  // Some file systems cannot sync a folder at all; what was done in it stands.
  if (::fsync(folder) != 0 && errno != EINVAL) throw system_error(errno);
}

std::size_t read_at(int fd, char* out, std::size_t length, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error(errno);
  }
}

void write_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  replace_file(path, bytes, mode, ExistingMode::Keep);
}

void ensure_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), private_dir_mode) != 0) {
    if (errno == ENOENT && path.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) throw Error(ec.message());
      if (::mkdir(path.c_str(), private_dir_mode) != 0 && errno != EEXIST) throw system_error(errno);
    } else if (errno != EEXIST) {
      throw system_error(errno);
    }
  }
  // Checked through a descriptor of the folder itself, so a swap after the check changes nothing.
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) throw Error("is a symbolic link");
      if (!S_ISDIR(st.st_mode)) throw Error("is not a folder");
    }
    throw system_error(err);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) throw system_error(errno);
  if (st.st_uid != ::geteuid()) throw Error::format("is owned by another user (uid {})", st.st_uid);
  const mode_t perms = st.st_mode & 07777;
  if (perms & (S_IWGRP | S_IWOTH)) throw Error::format("is writable by other users (mode {:04o})", perms);
  if (perms != private_dir_mode && ::fchmod(dir.get(), private_dir_mode) != 0) throw system_error(errno);
}

void write_atomic_at(int folder, const std::string& name, std::string_view bytes, mode_t mode) {
  replace_file_at(folder, name, bytes, mode, ExistingMode::Keep);
}

PendingReplace::PendingReplace(UniqueFd folder, std::string name, std::string_view bytes, mode_t mode)
    : folder_(std::move(folder)), name_(std::move(name)) {
  temp_ = write_beside(folder_.get(), name_, bytes, mode, ExistingMode::Keep);
}

PendingReplace::~PendingReplace() {
  if (!temp_.empty()) ::unlinkat(folder_.get(), temp_.c_str(), 0);
}

void PendingReplace::put_in_place(FolderSync sync) {
  if (temp_.empty()) throw Error("already in place");
  const std::string temp = std::exchange(temp_, std::string());
  fs::put_in_place(folder_.get(), temp, name_, sync);
}

std::string read_open_file(int fd, std::size_t max) {
  require_regular_file(fd);
  return read_limited(fd, max);
}

void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  replace_file(path, bytes, private_file_mode, ExistingMode::Replace);
}

std::string read_file(const std::filesystem::path& path, Links links) {
  UniqueFd fd(open_for_reading(path, links, Kind::Any));
  return read_to_end(fd.get());
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, Links links) {
  int raw = open_for_reading(path, links, Kind::Any, true);
  if (raw < 0) return std::nullopt;
  UniqueFd fd(raw);
  return read_to_end(fd.get());
}

std::string read_file_limited(const std::filesystem::path& path, std::size_t max, Links links) {
  UniqueFd fd(open_for_reading(path, links, Kind::Regular));
  return read_limited(fd.get(), max);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, std::size_t max,
                                               Links links) {
  int raw = open_for_reading(path, links, Kind::Regular, true);
  if (raw < 0) return std::nullopt;
  UniqueFd fd(raw);
  return read_limited(fd.get(), max);
}

int open_regular_file(const std::filesystem::path& path, Links links) {
  return open_for_reading(path, links, Kind::Regular);
}

void require_regular_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw system_error(errno);
  // A folder opens, and reading it fails with the system's own reason.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
  // A device (a link to /dev/zero), a FIFO or a socket: none has an end a limit could trust.
  throw Error("is not a regular file");
}

bool remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw system_error(errno);
}

std::vector<std::string> folder_names(const std::filesystem::path& folder,
                                      const std::function<void(const Error&)>& on_unreadable) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) throw system_error(errno);
  std::vector<std::string> names;
  for (int failures = 0; failures < max_unreadable_in_a_row;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      ++failures;
      on_unreadable(system_error(errno));
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace vexo::fs
