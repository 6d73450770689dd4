// Title ids become folder names under the install root. Every use of an id as a path (refresh,
// install, verify, uninstall, reveal, launch) goes through here, so no id can reach outside its
// own folder or name a device.
#pragma once

#include <filesystem>
#include <string_view>

namespace vexo::config {

// Whether `id` can name one folder: not empty, not "." or "..", and free of "/", "\", ":", NUL and
// every other control character.
bool is_title_folder_name(std::string_view id);

// Throws vexo::Error "title id {} cannot name a folder" when is_title_folder_name refuses `id`.
void check_title_folder_name(std::string_view id);

// The title's folder: `install_root` joined with `id`, after check_title_folder_name.
std::filesystem::path title_folder(const std::filesystem::path& install_root, std::string_view id);

}  // namespace vexo::config
