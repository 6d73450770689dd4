/*
 * Checks how form-encoded query strings are decoded, first into an ordered list of pairs and then
 * into a map, from literal inputs and without a server.
 */
#include "support/http/query.hpp"

#include <gtest/gtest.h>

namespace vexo::http {
namespace {

TEST(HttpQuery, DecodesFormPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs pairs;
  };
  // Pairs are split before they are unescaped, so %2B%26%3D stays one value, +&=. E2 82 is a
  // single cut-short sequence and gives one U+FFFD, while C0 80 gives two.
  const Case cases[] = {
      {"", {}},
      {"title=tovu-blast", {{"title", "tovu-blast"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag", {{"flag", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"t=a+b%20c", {{"t", "a b c"}}},
      {"t=%2B%26%3D", {{"t", "+&="}}},
      {"t=%e2%82%ac", {{"t", "\xE2\x82\xAC"}}},
      // Malformed escapes stay as written.
      {"t=100%&u=%zz&v=%4", {{"t", "100%"}, {"u", "%zz"}, {"v", "%4"}}},
      // Bytes that are not UTF-8 become U+FFFD, one per broken sequence.
      {"t=%ff", {{"t", "\xEF\xBF\xBD"}}},
      {"t=a%e2%82b",
       {{"t",
         "a\xEF\xBF\xBD"
         "b"}}},
      {"t=%c0%80", {{"t", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"t=%ed%a0%80", {{"t", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"%73ecret=x", {{"secret", "x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_query_pairs(c.query), c.pairs) << c.query;
  }
}

TEST(HttpQuery, LaterPairWinsInTheMap) {
  // The later secret replaces the first, so three pairs leave two keys.
  EXPECT_EQ(decode_query("secret=right&x=1&secret=wrong"), (Query{{"secret", "wrong"}, {"x", "1"}}));
  // Names match exactly: these are three keys.
  EXPECT_EQ(decode_query("Secret=a&secret=b&secret%20=c").size(), 3u);
}

}  // namespace
}  // namespace vexo::http
