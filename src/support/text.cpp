#include "support/text.hpp"

#include "support/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace vexo::text {
namespace {

constexpr char32_t invalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code;  // `invalid` for an ill-formed subpart
  std::size_t size;
};

// One code point, or the maximal subpart of an ill-formed sequence, at the start of `s` (not empty).
// The ranges are those of the Unicode Standard's table of well-formed UTF-8 byte sequences.
Decoded decode_one(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {invalid, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) return {invalid, i};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {invalid, i};
    code = code << 6 | (b & 0x3F);
  }
  return {code, i};
}

// Size of the White_Space character that `s` starts with, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  Decoded d = decode_one(s);
  return d.code != invalid && is_white_space(d.code) ? d.size : 0;
}

// Size of the White_Space character that `s` ends with, or 0.
std::size_t trailing_space(std::string_view s) {
  // White_Space characters take at most 3 bytes; the widest window that decodes whole is the last character.
  for (std::size_t size = std::min<std::size_t>(3, s.size()); size > 0; --size) {
    Decoded d = decode_one(s.substr(s.size() - size));
    if (d.size == size) return d.code != invalid && is_white_space(d.code) ? size : 0;
  }
  return 0;
}

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Decoded d = decode_one(bytes);
    if (d.code == invalid) return false;
    bytes.remove_prefix(d.size);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Decoded d = decode_one(bytes);
    if (d.code == invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(0, d.size));
    }
    bytes.remove_prefix(d.size);
  }
  return out;
}

std::string_view truncate_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < n && end < text.size(); ++count)
    end += decode_one(text.substr(end)).size;
  return text.substr(0, end);
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += upper_digits[b >> 4];
      out += upper_digits[b & 0xF];
    }
  }
  return out;
}

std::string checked_path_segment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    throw Error::format("\"{}\" cannot be used as one segment of a URL path", text);
  }
  return percent_encode_segment(text);
}

std::string to_lower_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += lower_digits[b >> 4];
    out += lower_digits[b & 0xF];
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t len) {
  if (text.size() != len) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string debug_quoted(std::string_view bytes, const QuoteStyle& style) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    const std::string_view sequence = bytes.substr(0, d.size);
    bytes.remove_prefix(d.size);
    if (d.code == invalid) {
      switch (style.invalid) {
        case QuoteStyle::Invalid::Keep:
          out += sequence;
          break;
        case QuoteStyle::Invalid::Hex:
          for (char b : sequence) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(b));
          break;
        case QuoteStyle::Invalid::Replace:
          out += "\xEF\xBF\xBD";
          break;
      }
      continue;
    }
    switch (d.code) {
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
      default:
        if (d.code == 0 && style.nul_as_zero) {
          out += "\\0";
        } else if (d.code < 0x20 || (d.code == 0x7F && style.escape_delete) ||
                   (d.code >= 0x80 && d.code <= 0x9F && style.escape_c1)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code));
        } else {
          out += sequence;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vexo::text
