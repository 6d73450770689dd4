#include "localapi/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/known_folders.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/system_error.hpp"
#include "support/text.hpp"

namespace vexo::localapi {

std::filesystem::path discovery_dir() { return shell::KnownFolders().temp() / "vexo-launcher"; }

std::filesystem::path lockfile_path() { return discovery_dir() / "launcher.json"; }

std::filesystem::path handoff_path() { return discovery_dir() / "handoff.json"; }

std::filesystem::path write_lockfile(std::uint16_t port, const std::string& secret) {
  const auto file = lockfile_path();
  const auto folder = file.parent_path();
  try {
    shell::KnownFolders().make_temp();
    fs::ensure_private_dir(folder);
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("create {}", folder.string());
  }
  const std::string bytes = json::write_compact(LockfileRecord{.port = port, .secret = secret});
  try {
    fs::write_private_file(file, bytes);
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("write {}", file.string());
  }
  return file;
}

void remove_lockfile(const std::filesystem::path& lockfile) {
  try {
    if (fs::remove_file_if_exists(lockfile)) {
      log::info(log::target::localapi, "lockfile removed", {log::Field::bare("lockfile", quoted(lockfile))});
    }
  } catch (const std::exception& e) {
    log::warn(log::target::localapi, "could not remove the lockfile",
              {log::Field::bare("lockfile", quoted(lockfile)), {"err", Error::from(e).text()}});
  }
}

void check_discovery_dir(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) throw system_error(errno);
  if (S_ISLNK(st.st_mode)) throw Error("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw Error("is not a folder");
  if (st.st_uid != ::geteuid()) throw Error::format("is owned by another user (uid {})", st.st_uid);
  const mode_t perms = st.st_mode & 07777;
  if (perms & (S_IWGRP | S_IWOTH)) throw Error::format("is writable by other users (mode {:04o})", perms);
}

std::string quoted(const std::filesystem::path& path) {
  return text::debug_quoted(path.native(), {.invalid = text::QuoteStyle::Invalid::Replace,
                                            .nul_as_zero = true,
                                            .escape_delete = true,
                                            .escape_c1 = false});
}

}  // namespace vexo::localapi
