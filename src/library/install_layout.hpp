// Where a title's install folder keeps what the launcher knows about it: the ".vexo" folder with the
// install record, one download journal per file being fetched, and the staged copies of new files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexo::library {

// <install dir>/.vexo
std::filesystem::path metadata_folder(const std::filesystem::path& install_dir);
// <install dir>/.vexo/installed.json
std::filesystem::path install_record_path(const std::filesystem::path& install_dir);
// <install dir>/.vexo/journal
std::filesystem::path journal_folder(const std::filesystem::path& install_dir);
// <install dir>/.vexo/staging
std::filesystem::path staging_folder(const std::filesystem::path& install_dir);

// The first 32 lowercase hex digits of the SHA-256 of the path exactly as the manifest writes it, so
// two spellings of one file (letter case, separator) never share a journal or a staged copy.
std::string path_key(std::string_view manifest_path);

// <install dir>/.vexo/journal/<path_key>.json
std::filesystem::path journal_path(const std::filesystem::path& install_dir, std::string_view manifest_path);
// <install dir>/.vexo/staging/<path_key>
std::filesystem::path staging_path(const std::filesystem::path& install_dir, std::string_view manifest_path);

}  // namespace vexo::library
