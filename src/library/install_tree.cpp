#include "library/install_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"

namespace vexo::library {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Best effort: what was moved into the folder is in place whether or not the sync succeeds.
void try_sync_folder(int folder) {
  try {
    fs::sync_folder(folder);
  } catch (const Error&) {
  }
}

std::vector<std::string> path_parts(std::string_view rel) {
  std::vector<std::string> out;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      throw Error::format("{} is not a path inside the folder", rel);
    out.emplace_back(part);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return out;
}

// The folder part and the last component of `rel`.
std::pair<std::string_view, std::string> split_last(std::string_view rel) {
  const auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), std::string(rel)};
  return {rel.substr(0, slash), std::string(rel.substr(slash + 1))};
}

std::atomic<bool> no_openat2{false};

// openat2 beneath `dir` with no link anywhere on the way or at the end; -1 with errno set, and
// ENOSYS when the kernel lacks it.
int open_beneath_once(int dir, const char* rel, int flags, mode_t mode) {
  if (no_openat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
    return -1;
  }
}

// The same by a walk, one component at a time, none of them followed when it is a link.
int open_beneath_walk(int dir, std::string_view rel, int flags, mode_t mode) {
  const auto parts = path_parts(rel);
  if (parts.empty()) return ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  UniqueFd at;
  int current = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(current, parts[i].c_str(), folder_flags);
    if (next < 0) return -1;
    at.reset(next);
    current = next;
  }
  return ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// -1 with errno: ELOOP (or ENOTDIR, or EXDEV) when a link is on the way or at the end.
int open_beneath(int dir, std::string_view rel, int flags, mode_t mode = 0) {
  if (rel.empty()) return ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  const std::string text(rel);
  const int fd = open_beneath_once(dir, text.c_str(), flags | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return open_beneath_walk(dir, rel, flags, mode);
}

bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder `name` in `dir`, made when missing; a link in its place is replaced by a folder.
UniqueFd make_folder_at(int dir, const char* name) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(dir, name, folder_flags);
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (attempt == 8) throw system_error(err);
    if (err == ENOENT) {
      if (::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) throw system_error(errno);
    } else if ((err == ELOOP || err == ENOTDIR) && is_link_at(dir, name)) {
      if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) throw system_error(errno);
    } else {
      throw system_error(err);
    }
  }
}

void remove_tree_at(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
  const int fd = ::openat(dir, name, folder_flags);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const auto& n : names) remove_tree_at(::dirfd(listing), n.c_str());
  ::closedir(listing);
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

InstallTree InstallTree::open(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw system_error(errno);
  return InstallTree(dir, UniqueFd(fd));
}

InstallTree InstallTree::create(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error(ec.message());
  return open(dir);
}

std::optional<InstallTree> InstallTree::find(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return InstallTree(dir, UniqueFd(fd));
}

std::filesystem::path InstallTree::full(std::string_view rel) const {
  std::filesystem::path out = dir_;
  for (const auto& part : path_parts(rel)) out /= part;
  return out;
}

UniqueFd InstallTree::make_folders(std::string_view rel) const {
  UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) throw system_error(errno);
  for (const auto& part : path_parts(rel)) current = make_folder_at(current.get(), part.c_str());
  return current;
}

std::optional<UniqueFd> InstallTree::find_folder(std::string_view rel) const {
  const int fd = open_beneath(fd_.get(), rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

UniqueFd InstallTree::open_file(std::string_view rel, int flags, mode_t mode) const {
  if (!(flags & O_CREAT)) {
    const int fd = open_beneath(fd_.get(), rel, flags);
    if (fd < 0) throw system_error(errno);
    return UniqueFd(fd);
  }
  const auto [folder_rel, name] = split_last(rel);
  path_parts(name);
  const UniqueFd folder = make_folders(folder_rel);
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (err != ELOOP || attempt == 8 || !is_link_at(folder.get(), name.c_str())) throw system_error(err);
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) throw system_error(errno);
  }
}

std::optional<UniqueFd> InstallTree::find_file(std::string_view rel) const {
  const int fd = open_beneath(fd_.get(), rel, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

std::optional<struct stat> InstallTree::stat(std::string_view rel) const {
  const auto [folder_rel, name] = split_last(rel);
  const auto folder = find_folder(folder_rel);
  if (!folder) return std::nullopt;
  struct stat st {};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool InstallTree::remove_file(std::string_view rel) const {
  const auto [folder_rel, name] = split_last(rel);
  const auto folder = find_folder(folder_rel);
  if (!folder) return false;
  if (::unlinkat(folder->get(), name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw system_error(errno);
}

void InstallTree::rename(std::string_view from, std::string_view to, bool sync_folder) const {
  const auto [from_folder_rel, from_name] = split_last(from);
  const auto [to_folder_rel, to_name] = split_last(to);
  const auto from_folder = find_folder(from_folder_rel);
  if (!from_folder) throw system_error(ENOENT);
  const UniqueFd to_folder = make_folders(to_folder_rel);
  if (::renameat(from_folder->get(), from_name.c_str(), to_folder.get(), to_name.c_str()) != 0)
    throw system_error(errno);
  if (sync_folder) try_sync_folder(to_folder.get());
}

void InstallTree::sync_folder(std::string_view rel) const {
  if (const auto folder = find_folder(rel)) try_sync_folder(folder->get());
}

void InstallTree::remove_empty_folders(std::string_view rel) const {
  while (!rel.empty()) {
    const auto [folder_rel, name] = split_last(rel);
    const auto folder = find_folder(folder_rel);
    if (!folder || ::unlinkat(folder->get(), name.c_str(), AT_REMOVEDIR) != 0) return;
    rel = folder_rel;
  }
}

void InstallTree::remove_tree(std::string_view rel) const {
  const auto [folder_rel, name] = split_last(rel);
  if (const auto folder = find_folder(folder_rel)) remove_tree_at(folder->get(), name.c_str());
}

void InstallTree::write_atomic(std::string_view rel, std::string_view bytes) const {
  const auto [folder_rel, name] = split_last(rel);
  const UniqueFd folder = make_folders(folder_rel);
  fs::write_atomic_at(folder.get(), name, bytes);
}

std::unique_ptr<fs::PendingReplace> InstallTree::prepare_replace(std::string_view rel,
                                                                 std::string_view bytes) const {
  const auto [folder_rel, name] = split_last(rel);
  return std::make_unique<fs::PendingReplace>(make_folders(folder_rel), std::string(name), bytes);
}

std::string relative_to(const std::filesystem::path& dir, const std::filesystem::path& path) {
  std::string out;
  for (const auto& part : path.lexically_relative(dir)) {
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

}  // namespace vexo::library
