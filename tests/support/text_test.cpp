#include "support/text.hpp"

#include "support/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vexo::text {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

const std::vector<char32_t> white_space = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (char32_t c : white_space) {
    const std::string s = utf8(c);
    EXPECT_EQ(trim_white_space(s + s + "to ken" + s), "to ken") << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(is_blank(s + s)) << std::hex << static_cast<unsigned>(c);
  }
  // Every other code point up to U+3000 stays, as do characters that only look blank.
  for (char32_t c = 1; c <= 0x3000; ++c) {
    if (std::find(white_space.begin(), white_space.end(), c) != white_space.end()) continue;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8(c);
    ASSERT_EQ(trim_white_space(s), s) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x180E, 0x200B, 0x2060, 0xFEFF, 0x1F600}) {
    EXPECT_EQ(trim_white_space(utf8(c)), utf8(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TrimWhiteSpace, KeepsInteriorAndIllFormedBytes) {
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\u3000 a \u00A0 b\n"), "a \u00A0 b");
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" x "));
  // Trailing bytes that only resemble the end of a white space character are not trimmed.
  EXPECT_EQ(trim_white_space("a\x80\x80"), "a\x80\x80");
  EXPECT_EQ(trim_white_space("a\xA0"), "a\xA0");
  EXPECT_EQ(trim_white_space("a\xE2\x80"), "a\xE2\x80");
  EXPECT_EQ(trim_white_space("\xF0\x9F\x98\x80 "), "\xF0\x9F\x98\x80");
}

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true},  // é € 𝄞
      {"\xED\x9F\xBF", true},                          // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},                          // U+E000, above them
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\x80", false},                             // overlong NUL
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},  // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"a\xE2\x82", false},  // cut short
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      // The Unicode Standard's own example of the practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xED\xA0\x80", r + r + r},  // a surrogate's lead byte has no valid continuation here
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"x\xF0\x9F\x98", "x" + r},  // a truncated sequence is one subpart
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"", ""},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(utf8_lossy(bytes), expected) << ::testing::PrintToString(bytes);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(bytes)));
  }
}

TEST(Utf8, TruncateCharsNeverSplitsASequence) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞
  const std::string expected[] = {"", "a", "a\xC3\xA9", "a\xC3\xA9\xE2\x82\xAC", text, text};
  for (std::size_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(truncate_chars(text, n), expected[n]) << n;

  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(truncate_chars(digest, 12), "ba7816bf8f01");
  EXPECT_EQ(truncate_chars("\xE2\x82"
                           "bc",
                           2),
            "\xE2\x82"
            "b");
}

TEST(PercentEncodeSegment, EncodesAllButUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"t1", "t1"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"50% off", "50%25%20off"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"\\:;@", "%5C%3A%3B%40"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xFF\x7F", "%FF%7F"},
      {"...", "..."},
  };
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(percent_encode_segment(raw), encoded) << raw;
    EXPECT_EQ(checked_path_segment(raw), encoded) << raw;
  }
}

TEST(PercentEncodeSegment, CheckedFormRefusesWhatCannotBeOneSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\" cannot be used as one segment of a URL path"},
      {".", "\".\" cannot be used as one segment of a URL path"},
      {"..", "\"..\" cannot be used as one segment of a URL path"},
  };
  for (const auto& [raw, message] : cases) {
    try {
      checked_path_segment(raw);
      ADD_FAILURE() << "accepted " << raw;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), message);
    }
  }
  EXPECT_EQ(checked_path_segment("./"), ".%2F");
}

TEST(Hex, LowerHexTextAndItsCheck) {
  EXPECT_EQ(to_lower_hex(std::string("\x00\xFF\x10\xAB", 4)), "00ff10ab");
  EXPECT_EQ(to_lower_hex(""), "");

  const std::string digest(64, 'a');
  const std::tuple<std::string, std::size_t, bool> cases[] = {
      {"0123456789abcdef", 16, true},  {digest, 64, true},
      {digest.substr(1), 64, false},   {digest + "0", 64, false},
      {"0123456789ABCDEF", 16, false},  // capitals never match a digest
      {"0123456789abcdeg", 16, false}, {"", 0, true},
  };
  for (const auto& [text, len, ok] : cases) EXPECT_EQ(is_lower_hex(text, len), ok) << text;
}

TEST(Hex, DigitValueInEitherCase) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'\0', -1}, {'\xFF', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << c;
}

TEST(DebugQuoted, EscapesWhatWouldHideTheBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/p/.config/app/config.json", R"("/home/p/.config/app/config.json")"},
      {R"(C:\Users\"x")", R"("C:\\Users\\\"x\"")"},
      {"a\tb\r\nc", R"("a\tb\r\nc")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"Zo\u00EB \u4E16 \U0001F600 \u00A0", "\"Zo\u00EB \u4E16 \U0001F600 \u00A0\""},
      {"/g/\xFF\xC3", R"("/g/\xFF\xC3")"},
      {"\xE4\xB8x", R"("\xE4\xB8x")"},
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
  };
  for (const auto& [bytes, quoted] : cases) EXPECT_EQ(debug_quoted(bytes), quoted);
}

TEST(DebugQuoted, EachStyleShowsItsOwnBytes) {
  // What log lines use: bytes as they are but for quotes, backslashes and C0 controls.
  const QuoteStyle minimal{
      .invalid = QuoteStyle::Invalid::Keep, .nul_as_zero = false, .escape_delete = false, .escape_c1 = false};
  const QuoteStyle replace{.invalid = QuoteStyle::Invalid::Replace,
                           .nul_as_zero = true,
                           .escape_delete = true,
                           .escape_c1 = false};
  struct Case {
    std::string bytes;
    std::string full;  // the default style
    std::string minimal;
    std::string replace;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")", R"("\t\r\n")", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")", R"("a\u{0}b")", R"("a\0b")"},
      {"\x01\x1F", R"("\u{1}\u{1f}")", R"("\u{1}\u{1f}")", R"("\u{1}\u{1f}")"},
      {"\x7F", R"("\u{7f}")", "\"\x7F\"", R"("\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")", "\"\xC2\x85\"", "\"\xC2\x85\""},
      {"\xC2\xA0\xE4\xB8\x96\xF0\x9F\x98\x80", "\"\xC2\xA0\xE4\xB8\x96\xF0\x9F\x98\x80\"",
       "\"\xC2\xA0\xE4\xB8\x96\xF0\x9F\x98\x80\"", "\"\xC2\xA0\xE4\xB8\x96\xF0\x9F\x98\x80\""},
      {"/g/\xFF", R"("/g/\xFF")", "\"/g/\xFF\"", "\"/g/" + fffd + "\""},
      {"\xE4\xB8x", R"("\xE4\xB8x")", "\"\xE4\xB8x\"", "\"" + fffd + "x\""},
      {"\xED\xA0\x80", R"("\xED\xA0\x80")", "\"\xED\xA0\x80\"", "\"" + fffd + fffd + fffd + "\""},
      {"", R"("")", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    const auto shown = ::testing::PrintToString(c.bytes);
    EXPECT_EQ(debug_quoted(c.bytes), c.full) << shown;
    EXPECT_EQ(debug_quoted(c.bytes, minimal), c.minimal) << shown;
    EXPECT_EQ(debug_quoted(c.bytes, replace), c.replace) << shown;
  }
}

}  // namespace
}  // namespace vexo::text
