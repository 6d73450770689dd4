/*
 * Two tables drive the checks: charset_of picks the charset parameter out of a Content-Type value,
 * and body_text reads that same header to turn the bytes of a body into UTF-8. Missing, unknown or
 * broken input leads to a fallback, not to an error.
 */
#include "support/http/body_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::http {
namespace {

TEST(BodyText, CharsetParameter) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  // The parameter name matches whole and in any case, so CHARSET counts and charsets does not. The
  // value keeps its case but loses quotes and outer blanks.
  const Case cases[] = {
      {"application/json", std::nullopt},
      {"application/json; charset=utf-8", "utf-8"},
      {"text/plain;CHARSET=ISO-8859-1", "ISO-8859-1"},
      {"text/plain; format=flowed; charset=\"windows-1252\"", "windows-1252"},
      {"text/plain; charset = koi8-r ", "koi8-r"},
      {"text/plain; charsets=latin1", std::nullopt},
      {"text/plain; x=\"a\"", std::nullopt},
      {"charset=latin1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
}

TEST(BodyText, DecodesFromTheNamedCharset) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::string text;
  };
  // Without a known charset the bytes are read as UTF-8, and each bad byte becomes its own U+FFFD
  // (ef bf bd). The literals around "b" are split because \xfeb would be one escape.
  const Case cases[] = {
      {std::nullopt, "caf\xc3\xa9", "caf\xc3\xa9"},
      {std::nullopt, "caf\xe9", "caf\xef\xbf\xbd"},
      {"application/json",
       "a\xff\xfe"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"application/json; charset=UTF-8", "caf\xe9", "caf\xef\xbf\xbd"},
      {"application/json; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain; charset=windows-1252", "\x80 5", "\xe2\x82\xac 5"},
      {"text/plain; charset=UTF-16LE", std::string("h\0i\0", 4), "hi"},
      // An odd byte at the end of UTF-16 is an incomplete character.
      {"text/plain; charset=UTF-16LE", std::string("h\0i", 3), "h\xef\xbf\xbd"},
      {"text/plain; charset=shift_jis", "\x82\xa0\xff", "\xe3\x81\x82\xef\xbf\xbd"},
      {"text/plain; charset=no-such-charset", "caf\xe9", "caf\xef\xbf\xbd"},
      {"text/plain; charset=", "ok", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    Headers headers;
    if (c.content_type) headers.add("Content-Type", *c.content_type);
    EXPECT_EQ(body_text(headers, c.body), c.text);
  }
}

}  // namespace
}  // namespace vexo::http
