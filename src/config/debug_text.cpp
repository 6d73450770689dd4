#include "config/debug_text.hpp"

#include "support/text.hpp"

#include <fmt/format.h>

namespace vexo::config {
namespace {

// The length that a UTF-8 sequence starting with `lead` would have; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string debug_quoted(std::string_view bytes) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = sequence_length(b);
    if (len == 0 || i + len > bytes.size() || !text::is_valid_utf8(bytes.substr(i, len))) {
      out += fmt::format("\\x{:02X}", b);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", b);
          } else {
            out += static_cast<char>(b);
          }
      }
    } else if (len == 2 && b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      // U+0080..U+009F, the second block of control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(bytes[i + 1]));
    } else {
      out += bytes.substr(i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace vexo::config
