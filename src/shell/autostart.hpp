// Start with the system: an entry in the user's autostart folder that starts the launcher,
// without arguments, when the user signs in.
#pragma once

#include <filesystem>
#include <string>

#include "shell/known_folders.hpp"

namespace vexo::shell {

class Autostart {
 public:
  // The entry "<app_id>.desktop" in `autostart_dir`, starting `executable` (an absolute path)
  // under the display name `name`.
  Autostart(std::string app_id, std::string name, std::filesystem::path executable,
            std::filesystem::path autostart_dir);
  // The same in the user's autostart folder: "autostart" under the roaming folder.
  static Autostart for_user(std::string app_id, std::string name, std::filesystem::path executable,
                            const KnownFolders& folders = {});

  // Writes the entry whole (replacing one that was turned off); creates the folder if needed.
  void enable() const;
  // Removes the entry; no entry is no error.
  void disable() const;
  // Whether an entry is there and not turned off (Hidden=true, X-GNOME-Autostart-enabled=false).
  // Fails when the entry cannot be read.
  bool is_enabled() const;

  const std::filesystem::path& entry_path() const { return entry_path_; }
  // The bytes enable() writes.
  std::string entry() const;

 private:
  std::string name_;
  std::filesystem::path executable_;
  std::filesystem::path entry_path_;
};

}  // namespace vexo::shell
