#include "content/staging_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "support/system_error.hpp"

namespace vexo::content {
namespace {

constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

void prepare_write(int fd, std::uint64_t offset, std::uint64_t length) {
  if (offset > max_offset || length > max_offset - offset) return;
  // Pages a write has to add to the cache one by one come in much faster as a read ahead (a range
  // never written reads as zeros from memory). Only advice: its failure changes nothing.
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void start_writeback(int fd) {
  // Without it the pages wait in the cache for the file's sync (or for the system's own writeback,
  // seconds later), and the download stands still while the whole file goes to the disk.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

StagingFile StagingFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw system_error(errno);
  return StagingFile(UniqueFd(fd));
}

void StagingFile::resize(std::uint64_t size) {
  if (size > max_offset) throw system_error(EFBIG);
  // The file's blocks are taken now, so that a disk that cannot hold it fails here and not in the
  // middle of the download (or later still, when the cache is written back). What the disk has
  // free is looked at first: a reservation that fails part way may keep what it took.
  struct stat held {};
  struct statvfs disk {};
  if (::fstat(fd_.get(), &held) == 0 && ::fstatvfs(fd_.get(), &disk) == 0) {
    const auto taken = static_cast<std::uint64_t>(held.st_blocks) * 512;
    const auto room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (size > taken && size - taken > room) throw system_error(ENOSPC);
  }
  if (size > 0) {
    int r;
    do {
      r = ::fallocate(fd_.get(), 0, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    // A file system that cannot reserve gets the length alone, as a sparse file.
    if (r != 0 && errno != EOPNOTSUPP) throw system_error(errno);
  }
  // Shortens a longer file; the reservation never does.
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) throw system_error(errno);
}

void write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  if (offset > max_offset || bytes.size() > max_offset - offset) throw system_error(EFBIG);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void sync_file(int fd) {
  if (::fsync(fd) != 0) throw system_error(errno);
}

void StagingFile::sync() { sync_file(fd_.get()); }

}  // namespace vexo::content
