/*
 * Feeds a table of raw byte strings to debug_quoted and compares the quoted text, so that control
 * characters and broken UTF-8 stay visible while printable text passes unchanged.
 */
#include "config/debug_text.hpp"

#include <gtest/gtest.h>

namespace vexo::config {
namespace {

TEST(DebugQuoted, EscapesWhatWouldHideTheBytes) {
  // U+0085 is valid UTF-8 and is escaped as a code point, whereas the stray byte 0xFF is escaped
  // as a byte.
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

}  // namespace
}  // namespace vexo::config
