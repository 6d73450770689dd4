// Whether a text can name one file inside a folder: not empty, not "." or "..", and free of
// "/" and NUL.
#pragma once

#include <string_view>

namespace vexo::shell {

inline bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace vexo::shell
