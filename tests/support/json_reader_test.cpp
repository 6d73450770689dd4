/*
 * Pins down what the JSON reader accepts, the values it builds and the exact text and position of
 * its syntax errors. Inputs are read into a nlohmann::json tree, a plain string or the small
 * record Named, and a failure comes back in the result rather than as an exception, so tests look
 * at ok() before they use the value or the error. The error texts are compared whole, so a change
 * of wording, path or column shows up here.
 */
#include "support/json/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo::json {
namespace {

struct Named {
  std::string name;
};
// Describes Named to the reader: its one known key is name, so any other key is skipped. The
// type_identity parameter selects the overload by type without needing a Named object.
constexpr auto json_record(std::type_identity<Named>) { return record("Named", field("name", &Named::name)); }

struct SyntaxCase {
  std::string input;
  const char* text;
};

// GoogleTest finds this by the type's namespace and uses it to show a failing case. PrintToString
// escapes the input, so control characters and broken UTF-8 stay readable.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class Syntax : public ::testing::TestWithParam<SyntaxCase> {};

// Any JSON goes through the same reader, so a DOM read shows every syntax fault and its place.
TEST_P(Syntax, FailsWithMessageAndPosition) {
  auto r = read<nlohmann::json>(GetParam().input);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_syntax());
  EXPECT_EQ(r.error().text(), GetParam().text);
}

// Columns count bytes read on the current line, the offending one included: in [1 2] the 2 is byte
// 4. Only \n starts a new line, so \r takes a column. A prefix such as [1]: names the element
// whose value failed, counted from 0. For bad UTF-8 the column is that of the first byte that
// cannot fit: ED may start a sequence but A0 may not follow it, hence column 3, while C0 can never
// start one, hence column 2. Inputs holding a zero byte need an explicit length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Syntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "[1]: EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{R"({"a":1 "b"})", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{R"({"a":)", "a: EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"True", "expected value at line 1 column 1"},
        SyntaxCase{"\f1", "expected value at line 1 column 1"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"[\n  1,\n  x]", "[1]: expected value at line 3 column 3"},
        SyntaxCase{"[\r1 x]", "expected `,` or `]` at line 1 column 5"},
        SyntaxCase{"1e999", "number out of range at line 1 column 5"},
        SyntaxCase{"-01", "invalid number at line 1 column 3"},
        SyntaxCase{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{R"("\q")", "invalid escape at line 1 column 3"},
        SyntaxCase{R"("\u12x4")", "unexpected end of hex escape at line 1 column 6"},
        SyntaxCase{R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{R"("\ud800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
        SyntaxCase{R"("\udc00")", "invalid unicode code point at line 1 column 7"},
        SyntaxCase{std::string("\"a\x01\"", 4),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{std::string("\"\0\"", 3),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        SyntaxCase{"\"\xFF\"", "invalid UTF-8 in a string at line 1 column 2"},
        SyntaxCase{"\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 3"},
        SyntaxCase{"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 3"},
        SyntaxCase{"\"\xC3", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"{\"k\xFF\":1}", "invalid UTF-8 in a string at line 1 column 4"}));

TEST(Reader, DecodesEscapesAndKeepsUtf8) {
  auto r = read<std::string>(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00 é€😀")");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(),
            "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  auto nul = read<std::string>(R"("a\u0000b")");
  ASSERT_TRUE(nul.ok());
  // The length is given because a plain literal would end at the zero byte, which the reader must
  // keep.
  EXPECT_EQ(nul.value(), std::string("a\0b", 3));
}

// Unknown keys are skipped without building anything, but the skipped bytes must still be JSON.
TEST(Reader, SkippingStillChecksWellFormedness) {
  // The path stops at the skipped key: the first fault lies deep inside u, at a[2].b, but is
  // reported under u alone. The column is still exact; in the fifth input the unexpected 2 is byte
  // 9.
  std::vector<std::pair<std::string, const char*>> cases = {
      {R"({"u":{"a":[1,2,{"b":"\q"}]}})", "u: invalid escape at line 1 column 23"},
      {R"({"u":[[[[]]]})", "u: expected `,` or `]` at line 1 column 13"},
      {R"({"u":{"a" 1}})", "u: expected `:` at line 1 column 11"},
      {R"({"u":{"a":1,}})", "u: trailing comma at line 1 column 13"},
      {R"({"u":[1 2]})", "u: expected `,` or `]` at line 1 column 9"},
      {R"({"u":{"a":tru}})", "u: expected ident at line 1 column 14"},
      {"{\"u\":\"\xFF\"}", "u: invalid UTF-8 in a string at line 1 column 7"},
  };
  for (const auto& [input, text] : cases) {
    auto r = read<Named>(input);
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_TRUE(r.error().is_syntax());
    EXPECT_EQ(r.error().text(), text);
  }
}

TEST(Reader, DomKeepsIntegerKindsAndLastDuplicate) {
  // The first two numbers are the largest unsigned and the smallest signed 64-bit values, so both
  // must stay exact integers. 1e2 is whole but written with an exponent, so it is a float, and the
  // 20 digits of big exceed 64 bits and are rounded to a double.
  auto r = read<nlohmann::json>(
      R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1e2,"big":99999999999999999999,"d":1,"d":2})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& v = r.value();
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_EQ(v["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_EQ(v["i"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_DOUBLE_EQ(v["big"].get<double>(), 1e20);
  EXPECT_EQ(v["d"], 2);
}

// A whole number as long as 64 bits cannot hold becomes a double, unless it is beyond double's
// range too: that fails as a real beyond it does.
TEST(Reader, DomRefusesWholeNumbersBeyondDouble) {
  // A 1 with 339 zeros has 340 digits and is 1e339, past double's largest value of about 1.8e308.
  // The expected columns point at its last digit: 340 alone, 341 after a minus sign, and 3 + 340 =
  // 343 after [0, in the list.
  const std::string huge = "1" + std::string(339, '0');
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {huge, "number out of range at line 1 column 340"},
      {"-" + huge, "number out of range at line 1 column 341"},
      {"[0," + huge + "]", "[1]: number out of range at line 1 column 343"},
      {R"({"a":{"b":)" + huge + "}}", "a.b: number out of range at line 1 column 350"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = read<nlohmann::json>(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_TRUE(r.error().is_syntax());
    EXPECT_EQ(r.error().text(), c.text);
  }
  // The other side of the limit: 309 digits are far too long for 64 bits, but 1e308 still fits a
  // double, so this must be read.
  auto largest = read<nlohmann::json>("-1" + std::string(308, '0'));
  ASSERT_TRUE(largest.ok()) << largest.error().text();
  EXPECT_EQ(largest.value().get<double>(), -1e308);
}

}  // namespace
}  // namespace vexo::json
