// A title's install folder as the library touches it: every open, rename, unlink and removal is
// resolved beneath the folder and never through a symbolic link, since anything running as the player
// may have changed what lies in it. A link found where a folder or a file of the launcher's should be
// is removed and replaced, never followed; a link on the way to a file that is only read or removed
// means the file is not there.
//
// Paths are relative to the folder, components joined by "/" ("data/levels.txt",
// ".vexo/staging/<key>"); callers pass checked paths (no empty, "." or ".." component). Failures are
// vexo::Error with the system's reason alone, as support/fs gives them. Every function blocks on the
// disk: from a task, call it through async::blocking.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fs.hpp"
#include "support/unique_fd.hpp"

namespace vexo::library {

class InstallTree {
 public:
  // The folder at `dir`, which must exist; links in `dir`'s own path are followed (the player chooses
  // where games go). Fails with the system's reason.
  static InstallTree open(const std::filesystem::path& dir);
  // The same, creating `dir` and its missing parents first.
  static InstallTree create(const std::filesystem::path& dir);
  // The folder when it is there, else nothing.
  static std::optional<InstallTree> find(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  // The full path of `rel`, for messages.
  std::filesystem::path full(std::string_view rel) const;

  // The folder at `rel` (rel empty: the install folder itself), created with its missing parents; a
  // link in the way of any of them is replaced by a folder.
  UniqueFd make_folders(std::string_view rel) const;
  // The folder at `rel` when it is there with no link on the way, else nothing.
  std::optional<UniqueFd> find_folder(std::string_view rel) const;

  // Opens the file at `rel` with open(2)'s flags, never through a link. With O_CREAT its folders are
  // created first and a link in its place is removed and the file created instead.
  UniqueFd open_file(std::string_view rel, int flags, mode_t mode = 0644) const;
  // The file at `rel` opened for reading without blocking (a FIFO there cannot hold the open up), or
  // nothing when it is missing or a link is on the way or in its place.
  std::optional<UniqueFd> find_file(std::string_view rel) const;
  // What is at `rel` itself (a link is not followed), or nothing when nothing is there or a link is on
  // the way.
  std::optional<struct stat> stat(std::string_view rel) const;

  // Removes the file, or link, at `rel`; false when nothing was there (or a link is on the way).
  bool remove_file(std::string_view rel) const;
  // Moves the file at `from` to `to`, replacing what is there (a link goes, its target stays as it
  // was); `to`'s folders are created. The folder that receives it is synced, unless `sync_folder` is
  // false: then the caller syncs it (sync_folder) before anything relies on the move having lasted.
  void rename(std::string_view from, std::string_view to, bool sync_folder = true) const;
  // Flushes the entries of the folder at `rel` (rel empty: the install folder itself) to the disk, so
  // that renames into it last. Best effort: a folder that is gone or cannot be synced is left.
  void sync_folder(std::string_view rel) const;
  // Removes the folder at `rel`, then each folder above it up to the install folder itself, while they
  // are empty; stops at the first that cannot go.
  void remove_empty_folders(std::string_view rel) const;
  // Removes what lies at `rel` and everything under it; links go as links. Failures are ignored.
  void remove_tree(std::string_view rel) const;
  // Replaces the file at `rel` whole, as fs::write_atomic does, in a folder made with make_folders.
  void write_atomic(std::string_view rel, std::string_view bytes) const;
  // The same in two steps (fs::PendingReplace): written and synced beside the file, not yet in place.
  std::unique_ptr<fs::PendingReplace> prepare_replace(std::string_view rel, std::string_view bytes) const;

 private:
  InstallTree(std::filesystem::path dir, UniqueFd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}

  std::filesystem::path dir_;
  UniqueFd fd_;
};

// A path inside `dir`, as InstallTree takes it: `path`'s components below `dir`, joined by "/".
std::string relative_to(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace vexo::library
