#include "config/title_folder.hpp"

#include "support/error.hpp"
#include "support/text.hpp"

namespace vexo::config {

bool is_title_folder_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

void check_title_folder_name(std::string_view id) {
  if (!is_title_folder_name(id))
    throw Error::format("title id {} cannot name a folder", text::debug_quoted(id));
}

std::filesystem::path title_folder(const std::filesystem::path& install_root, std::string_view id) {
  check_title_folder_name(id);
  return install_root / std::filesystem::path(std::string(id));
}

}  // namespace vexo::config
