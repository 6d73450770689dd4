#include "content/staging_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "shell/system_error.hpp"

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

StagingFile StagingFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw shell::system_error(errno);
  return StagingFile(shell::UniqueFd(fd));
}

void StagingFile::resize(std::uint64_t size) {
  if (size > max_offset) throw shell::system_error(EFBIG);
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) throw shell::system_error(errno);
}

void StagingFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (offset > max_offset || bytes.size() > max_offset - offset) throw shell::system_error(EFBIG);
  prepare_write(fd_.get(), offset, bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw shell::system_error(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void StagingFile::sync() {
  if (::fsync(fd_.get()) != 0) throw shell::system_error(errno);
}

}  // namespace vexo::content
