// UTF-8 text helpers: Unicode white space, validation and lossy repair, cutting by characters,
// one-segment percent-encoding for URL paths, hexadecimal text, and the quoted form log fields
// and error texts give a string whose exact bytes matter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexo::text {

// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters; a view into `text`.
std::string_view trim_white_space(std::string_view text);
// Empty, or only White_Space.
bool is_blank(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// `bytes` with every maximal subpart of an ill-formed sequence replaced by one U+FFFD (the Unicode
// Standard's recommended practice); valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The first `n` characters (code points) of `text`, or all of it; a UTF-8 sequence is never split.
std::string_view truncate_chars(std::string_view text, std::size_t n);

// Every byte except ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case hex digits,
// so the result can neither add nor remove a path segment nor start a query or fragment.
std::string percent_encode_segment(std::string_view text);
// As percent_encode_segment, but "", "." and ".." (which no encoding can carry as one segment) are a
// vexo::Error.
std::string checked_path_segment(std::string_view text);

std::string to_lower_hex(std::string_view bytes);
// Exactly `len` characters, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t len);
// The value of one hexadecimal digit (0-9, a-f or A-F), or -1 for any other character.
int hex_digit_value(char c);

// The escapes in which the users of debug_quoted differ. It always escapes `"` and `\`, writes \t, \r
// and \n, and shows the other C0 control characters as \u{hex} (NUL as the style says). The default
// hides nothing: every byte that is not plain printable text shows as an escape.
struct QuoteStyle {
  enum class Invalid {
    Keep,     // as they are
    Hex,      // each byte as \xHH
    Replace,  // one U+FFFD for each maximal subpart of an ill-formed sequence
  };
  Invalid invalid = Invalid::Hex;  // bytes that are not UTF-8
  bool nul_as_zero = true;         // NUL as \0 (else as \u{0})
  bool escape_delete = true;       // U+007F as \u{7f}
  bool escape_c1 = true;           // U+0080..U+009F as \u{80}..\u{9f}
};

// `bytes` in double quotes, escaped as `style` says; other characters as they are.
std::string debug_quoted(std::string_view bytes, const QuoteStyle& style = {});

}  // namespace vexo::text
