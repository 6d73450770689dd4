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
  // $TMPDIR, else /tmp.
  std::filesystem::path temp() const;
  // $XDG_RUNTIME_DIR when absolute: the user's private folder for sockets and locks.
  std::optional<std::filesystem::path> runtime() const;
  // $HOME when absolute, else the home folder of the user's account entry.
  std::filesystem::path home() const;

 private:
  std::filesystem::path xdg(std::string_view name, std::string_view fallback) const;

  Lookup lookup_;
};

}  // namespace vexo::shell
