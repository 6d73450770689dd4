// Paths from a release manifest made into paths inside a title's install folder. A manifest comes
// from the network, so every path is split the Windows way on every build ("/" and "\" alike) and
// refused when it could leave the folder, name a device or stream, or reach the launcher's own
// ".vexo" folder.
#pragma once

#include "content/manifest.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::library {

// The full path of the file inside `install_dir`: "." components and empty ones (from repeated
// separators) are skipped, the others appended in order. Fails with "the manifest contains a file
// with no path" for an empty path, and with "the manifest names {path}, which is outside the install
// directory" (the path as the manifest writes it) for a root, a drive or network-share prefix, a ":"
// anywhere (a drive or a stream), a ".." anywhere, a control character (NUL included), or a first
// component ".vexo" in any letter case. "." alone gives `install_dir` itself.
std::filesystem::path check_manifest_path(const std::filesystem::path& install_dir, std::string_view path);

// The file a manifest path names, as its components joined by "/": "a\b", "a/b" and "./a//b" all give
// "a/b". Two manifest paths name the same file exactly when their targets are equal. Same checks and
// failures as check_manifest_path.
std::string manifest_target(std::string_view path);

// Checks every path of the manifest (as check_manifest_path) and refuses two files with one target:
// "the manifest names {first} and {second}, which are the same file", the paths as written.
void check_distinct_targets(const content::Manifest& manifest);

// The paths (as the old manifest writes them) of the files in `old_files` whose target no file of
// `new_files` names: what an update to `new_files` removes. A file re-spelt in the new release ("a\b"
// now "a/b") is the same file and is kept. Old paths that fail the checks, and new paths that fail
// them, name nothing inside the folder and count for nothing.
std::vector<std::string> dropped_paths(const std::vector<content::File>& old_files,
                                       const std::vector<content::File>& new_files);

}  // namespace vexo::library
