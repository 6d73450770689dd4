// Texts as log fields show them when the exact bytes matter, such as a path.
#pragma once

#include <string>
#include <string_view>

#include "support/text.hpp"

namespace vexo::config {

// `bytes` in double quotes with `"` and `\` escaped, \t \r \n \0, other control characters as
// \u{hex} and bytes that are not UTF-8 as \xHH; other characters as they are.
inline std::string debug_quoted(std::string_view bytes) { return text::debug_quoted(bytes); }

}  // namespace vexo::config
