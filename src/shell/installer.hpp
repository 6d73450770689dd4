// Hands the launcher over to a verified installer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::shell {

// Writes `installer` as an executable file (0700) in a new private folder (0700) of the temporary
// folder and returns its path. Nothing else can read, replace or run it in between. Fails
// (vexo::Error) with "prepare the installer" over the cause, leaving nothing behind.
std::filesystem::path write_installer(std::string_view installer);

// write_installer, then starts the file detached (a session of its own, descriptors closed) with
// `args` and ends this process with exit code 0 at once. Returns only by throwing, before the
// process is touched, when the installer cannot be written or started.
[[noreturn]] void run_installer_and_exit(std::string_view installer, const std::vector<std::string>& args);

}  // namespace vexo::shell
