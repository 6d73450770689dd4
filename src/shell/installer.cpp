#include "shell/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shell/known_folders.hpp"
#include "shell/process.hpp"
#include "support/error.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

namespace vexo::shell {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

std::filesystem::path write_installer(std::string_view installer) {
  std::filesystem::path folder;
  try {
    auto pattern = (KnownFolders().make_temp() / "vexo-launcher-update-XXXXXX").string();
    // mkdtemp makes the folder 0700 under a name nobody could have taken before.
    if (::mkdtemp(pattern.data()) == nullptr) throw system_error(errno).context("create a private folder");
    folder = pattern;
    auto file = folder / "installer";
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) throw system_error(errno).with_context("create {}", file.string());
    // The umask may have taken bits away; the owner needs all three.
    if (::fchmod(fd.get(), 0700) != 0)
      throw system_error(errno).with_context("set the mode of {}", file.string());
    write_all(fd.get(), installer);
    if (::fsync(fd.get()) != 0) throw system_error(errno).with_context("write {}", file.string());
    return file;
  } catch (const std::exception& e) {
    if (!folder.empty()) remove_quietly(folder);
    throw Error::from(e).context("prepare the installer");
  }
}

void run_installer_and_exit(std::string_view installer, const std::vector<std::string>& args) {
  auto file = write_installer(installer);
  try {
    Process::spawn(SpawnOptions{.program = file, .args = args, .quiet = true, .new_session = true});
  } catch (const std::exception& e) {
    remove_quietly(file.parent_path());
    throw Error::from(e).context("start the installer");
  }
  // The installer replaces this program: nothing of it may run on, and no destructor of a part that
  // other threads still use runs either.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace vexo::shell
