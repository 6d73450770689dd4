#include "library/install_layout.hpp"

#include "support/crypto.hpp"

namespace vexo::library {

std::filesystem::path metadata_folder(const std::filesystem::path& install_dir) {
  return install_dir / ".vexo";
}

std::filesystem::path install_record_path(const std::filesystem::path& install_dir) {
  return metadata_folder(install_dir) / "installed.json";
}

std::filesystem::path journal_folder(const std::filesystem::path& install_dir) {
  return metadata_folder(install_dir) / "journal";
}

std::filesystem::path staging_folder(const std::filesystem::path& install_dir) {
  return metadata_folder(install_dir) / "staging";
}

std::string path_key(std::string_view manifest_path) {
  return crypto::sha256_hex(manifest_path).substr(0, 32);
}

std::filesystem::path journal_path(const std::filesystem::path& install_dir, std::string_view manifest_path) {
  return journal_folder(install_dir) / (path_key(manifest_path) + ".json");
}

std::filesystem::path staging_path(const std::filesystem::path& install_dir, std::string_view manifest_path) {
  return staging_folder(install_dir) / path_key(manifest_path);
}

}  // namespace vexo::library
