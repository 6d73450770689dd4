// A folder that refuses new entries for as long as the object lives, also to root: with the
// immutable attribute when the process runs as root, else with permission bits. reason() is the text
// the system gives for a refused write; unavailable() says why the folder could not be locked.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vexo::testkit {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
      if (!set_immutable(true)) {
        unavailable_ = std::string("the immutable attribute could not be set: ") + std::strerror(errno);
        return;
      }
      reason_ = std::strerror(EPERM);
    } else {
      std::filesystem::permissions(folder_,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      reason_ = std::strerror(EACCES);
    }
    locked_ = true;
  }
  ~UnwritableFolder() { unlock(); }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  const std::string& unavailable() const { return unavailable_; }
  const std::string& reason() const { return reason_; }

  // Writable again.
  void unlock() {
    if (!locked_) return;
    locked_ = false;
    if (::geteuid() == 0) {
      set_immutable(false);
    } else {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    }
  }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
  }

  std::filesystem::path folder_;
  std::string unavailable_;
  std::string reason_;
  bool locked_ = false;
};

}  // namespace vexo::testkit
