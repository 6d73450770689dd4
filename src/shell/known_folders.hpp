// The per-user folders the launcher keeps its files in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::shell {

class KnownFolders {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

  // Reads the process environment.
  KnownFolders();
  // Reads variables through `lookup`, for callers that hold their own environment.
  explicit KnownFolders(Lookup lookup);

  // Settings that follow the user: $XDG_CONFIG_HOME, else ~/.config.
  std::filesystem::path roaming() const;
  // Data kept on this machine: $XDG_DATA_HOME, else ~/.local/share.
  std::filesystem::path local() const;
  // The user's own temporary folder, as the target platform keeps one per user: runtime() when set,
  // else $TMPDIR when set, else $XDG_CACHE_HOME/vexo-tmp (~/.cache/vexo-tmp), never the shared /tmp,
  // where another user could take the names first. Touches no file.
  std::filesystem::path temp() const;
  // temp(), ready to hold files: the per-user fallback is created 0700 and must be a real folder of
  // this user that nobody else may write (never followed through a link); the other two belong to
  // the session and are taken as they are. Fails with the reason (vexo::Error).
  std::filesystem::path make_temp() const;
  // $XDG_RUNTIME_DIR when absolute: the user's private folder for sockets and locks.
  std::optional<std::filesystem::path> runtime() const;
  // $HOME when absolute, else the home folder of the user's account entry.
  std::filesystem::path home() const;

 private:
  std::filesystem::path xdg(std::string_view name, std::string_view fallback) const;
  // $XDG_RUNTIME_DIR or $TMPDIR: a folder the session made for this user.
  std::optional<std::filesystem::path> session_temp() const;

  Lookup lookup_;
};

}  // namespace vexo::shell
