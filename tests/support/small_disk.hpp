// A small tmpfs mounted on a folder for as long as the object lives, so a test can fill the disk and
// then give it room again. Mounting needs root; unavailable() says why it could not be had.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexo::testkit {

class SmallDisk {
 public:
  // `size` as tmpfs takes it ("1m").
  SmallDisk(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
    if (::geteuid() != 0) {
      unavailable_ = "mounting a small disk needs root";
      return;
    }
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("vexo-small-disk", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      unavailable_ = std::string("a small disk could not be mounted: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when the disk is mounted.
  const std::string& unavailable() const { return unavailable_; }

  // Gives the disk another size, keeping what it holds.
  void resize(const std::string& size) {
    const std::string options = "size=" + size;
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      throw std::runtime_error(std::string("remount the small disk: ") + std::strerror(errno));
  }

 private:
  std::filesystem::path at_;
  std::string unavailable_;
  bool mounted_ = false;
};

}  // namespace vexo::testkit
