/*
 * Checks how JSON text is read into C++ structs through small field tables. A struct gets a
 * json_record overload and an enum a json_enum one; read<T> returns either the value or an error
 * with a class, a bare message, and a text that adds path and position. The sample types come
 * first, and the tests after them compare exact results for literal documents. Expected texts name
 * line and column, so changing an input, even its spacing, means counting its columns again.
 */
#include "support/json/json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexo::json {
namespace {

// The comparison operator is needed by Activity, which compares an optional of this type; without
// it, Activity's own defaulted operator would be deleted.
struct Progress {
  std::string type;
  std::string value;
  bool operator==(const Progress&) const = default;
};
// The std::type_identity parameter is an empty tag, so the overload is chosen by type without
// building a Progress. Field order here is also the position in the array form: ["custom"] sets
// type and leaves value empty.
constexpr auto json_record(std::type_identity<Progress>) {
  return record("Progress", field("type", &Progress::type), field("value", &Progress::value));
}

struct Party {
  std::string id;
  std::uint32_t size = 0;
  std::uint32_t max = 0;
  std::string join;
  std::vector<std::string> actions;
  bool operator==(const Party&) const = default;
};
// omit_empty governs writing: an empty id, join or actions is dropped from the output, while a
// zero size or max is still written. Any of the five may be missing when read.
constexpr auto json_record(std::type_identity<Party>) {
  return record("Party", field("id", &Party::id, omit_empty), field("size", &Party::size),
                field("max", &Party::max), field("join", &Party::join, omit_empty),
                field("actions", &Party::actions, omit_empty));
}

// A null for progress or party reads as nullopt. A null in place of a whole Activity is an error,
// because PresenceBody holds it directly and not as an optional.
struct Activity {
  std::string show, state, state_key, location, location_key, mode, mode_key;
  std::optional<Progress> progress;
  std::optional<Party> party;
  bool operator==(const Activity&) const = default;
};
// The nine fields take the indexes 0 to 8 in this order. Inserting or moving one changes both the
// array form and the numbers expected from field_index below.
constexpr auto json_record(std::type_identity<Activity>) {
  return record(
      "Activity", field("show", &Activity::show, omit_empty), field("state", &Activity::state, omit_empty),
      field("state_key", &Activity::state_key, omit_empty),
      field("location", &Activity::location, omit_empty),
      field("location_key", &Activity::location_key, omit_empty), field("mode", &Activity::mode, omit_empty),
      field("mode_key", &Activity::mode_key, omit_empty), field("progress", &Activity::progress, omit_empty),
      field("party", &Activity::party, omit_empty));
}

struct PresenceBody {
  std::string title;
  Activity activity;
  bool operator==(const PresenceBody&) const = default;
};
constexpr auto json_record(std::type_identity<PresenceBody>) {
  return record("PresenceBody", field("title", &PresenceBody::title),
                field("activity", &PresenceBody::activity));
}

// The install record's shape: every field required, a signed time stamp, a nested record.
struct Stamp {
  std::string version;
  std::int64_t installed_at = 0;
  Progress manifest;
};
// required turns a missing field into an error where field would keep the default. An empty object
// satisfies manifest, because Progress has no required fields of its own.
constexpr auto json_record(std::type_identity<Stamp>) {
  return record("Stamp", required("version", &Stamp::version), required("installed_at", &Stamp::installed_at),
                required("manifest", &Stamp::manifest));
}

enum class Compression { None, Zstd };
// These are the spellings accepted in JSON. The unknown variant message lists them in this order,
// so a new or moved pair changes an expected text below.
constexpr auto json_enum(std::type_identity<Compression>) {
  return variants<Compression>({{Compression::None, "none"}, {Compression::Zstd, "zstd"}});
}

// Because weight defaults to 100 and not to zero, a test can tell a kept default from a number the
// reader has zeroed.
struct Chunk {
  std::string hash;
  std::uint64_t size = 0;
  Compression compression = Compression::None;
  std::int32_t weight = 100;
};
constexpr auto json_record(std::type_identity<Chunk>) {
  return record("Chunk", field("hash", &Chunk::hash), field("size", &Chunk::size),
                field("compression", &Chunk::compression), field("weight", &Chunk::weight));
}

struct Settings {
  std::map<std::string, std::string> channels;
  std::optional<std::string> code;
  nlohmann::json extra;
};
constexpr auto json_record(std::type_identity<Settings>) {
  return record("Settings", field("channels", &Settings::channels), field("code", &Settings::code),
                field("extra", &Settings::extra));
}

// Long and short field names at two levels of records, maps and vectors; a Slot is only ever
// an object.
struct Slot {
  std::uint32_t size = 0;
  double ratio = 0;
  std::map<std::string, bool> flags_by_a_rather_long_name;
};
// object_only refuses the array form for Slot wherever it is nested. Shelf lacks the flag and can
// still be given as an array.
constexpr auto json_record(std::type_identity<Slot>) {
  return record("Slot", object_only, field("size", &Slot::size), field("ratio", &Slot::ratio),
                field("flags_by_a_rather_long_name", &Slot::flags_by_a_rather_long_name));
}

struct Shelf {
  Slot p;
  std::vector<Slot> slots_under_a_rather_long_name;
  std::map<std::string, Slot> slots_by_name;
};
constexpr auto json_record(std::type_identity<Shelf>) {
  return record("Shelf", field("p", &Shelf::p),
                field("slots_under_a_rather_long_name", &Shelf::slots_under_a_rather_long_name),
                field("slots_by_name", &Shelf::slots_by_name));
}

struct Failing {
  const char* input;
  ErrorClass kind;
  const char* text;
};

// GoogleTest calls this to print a parameter. Without it, a failing case would be shown as the raw
// bytes of the struct and not as its document.
void PrintTo(const Failing& c, std::ostream* os) { *os << c.input; }

class PresenceFailure : public ::testing::TestWithParam<Failing> {};

TEST_P(PresenceFailure, ReportsPathMessageAndPosition) {
  auto r = read<PresenceBody>(GetParam().input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, GetParam().kind);
  EXPECT_EQ(r.error().text(), GetParam().text);
}

// Columns count from 1; empty input gives 0. A wrong scalar is reported at its last character: in
// the -1 case the value fills columns 30 and 31, hence 31. A wrong map or sequence is reported at
// its opening bracket, a duplicate field at the colon after the second key. An array with more
// elements than fields counts as Syntax, at the comma before the extra one. Inside an unknown
// field the path stops at that field's name, and a nested key that cannot be decoded appears as a
// question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceFailure,
    ::testing::Values(
        Failing{"", ErrorClass::Syntax, "EOF while parsing a value at line 1 column 0"},
        Failing{"\xEF\xBB\xBF{}", ErrorClass::Syntax, "expected value at line 1 column 1"},
        Failing{"null", ErrorClass::Data,
                "invalid type: null, expected struct PresenceBody at line 1 column 4"},
        Failing{R"({"title":"a","title":"b"})", ErrorClass::Data,
                "duplicate field `title` at line 1 column 21"},
        Failing{R"({"activity":{"mode":"a",
 "mode":"b"}})",
                ErrorClass::Data, "activity: duplicate field `mode` at line 2 column 8"},
        Failing{R"({"activity": {"mode": 5}})", ErrorClass::Data,
                "activity.mode: invalid type: integer `5`, expected a string at line 1 column 23"},
        Failing{R"({"activity":{"party":{"size":-1}}})", ErrorClass::Data,
                "activity.party.size: invalid value: integer `-1`, expected u32 at line 1 column 31"},
        Failing{R"({"activity":{"party":{"size":4294967296}}})", ErrorClass::Data,
                "activity.party.size: invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
        Failing{R"({"activity":{"party":{"max":2.0}}})", ErrorClass::Data,
                "activity.party.max: invalid type: floating point `2.0`, expected u32 at line 1 column 31"},
        Failing{
            R"({"activity":{"party":{"max":1e3}}})", ErrorClass::Data,
            "activity.party.max: invalid type: floating point `1000.0`, expected u32 at line 1 column 31"},
        Failing{R"({"activity":{"party":{"max":"2"}}})", ErrorClass::Data,
                "activity.party.max: invalid type: string \"2\", expected u32 at line 1 column 31"},
        Failing{
            R"({"activity": {"party": {"actions": "join"}}})", ErrorClass::Data,
            "activity.party.actions: invalid type: string \"join\", expected a sequence at line 1 column 41"},
        Failing{R"({"activity":{"party":{"actions":["join",null]}}})", ErrorClass::Data,
                "activity.party.actions[1]: invalid type: null, expected a string at line 1 column 44"},
        Failing{R"({"title": "tovu-blast", "activity": null})", ErrorClass::Data,
                "activity: invalid type: null, expected struct Activity at line 1 column 40"},
        Failing{
            R"({"activity":{"progress":true}})", ErrorClass::Data,
            "activity.progress: invalid type: boolean `true`, expected struct Progress at line 1 column 28"},
        Failing{R"({"activity":{"show":{}}})", ErrorClass::Data,
                "activity.show: invalid type: map, expected a string at line 1 column 21"},
        Failing{R"(["t",{"mode":[]}])", ErrorClass::Data,
                "[1].mode: invalid type: sequence, expected a string at line 1 column 14"},
        Failing{R"(["t",{},3])", ErrorClass::Syntax, "trailing characters at line 1 column 8"},
        Failing{R"(["t",{},])", ErrorClass::Syntax, "trailing comma at line 1 column 9"},
        Failing{R"({} x)", ErrorClass::Syntax, "trailing characters at line 1 column 4"},
        Failing{R"({"activity":{"mode":"x)", ErrorClass::Syntax,
                "activity.mode: EOF while parsing a string at line 1 column 22"},
        Failing{R"({"activity":{"a\x":1}})", ErrorClass::Syntax,
                "activity.?: invalid escape at line 1 column 17"},
        Failing{R"({"t\x":1})", ErrorClass::Syntax, "invalid escape at line 1 column 5"},
        Failing{R"({"extra":[1,{"deep":[}]})", ErrorClass::Syntax,
                "extra: expected value at line 1 column 22"},
        Failing{R"({"activity":{"party":{"size":1,}}})", ErrorClass::Syntax,
                "activity.party: trailing comma at line 1 column 32"}));

TEST(PresenceBody, ReadsTheFormsAGameSends) {
  Activity mode;
  mode.mode = "duo";
  Party two;
  two.size = 2;
  two.max = 4294967295u;
  two.actions = {"join"};
  Activity partied;
  partied.party = two;
  Activity progressed;
  progressed.progress = Progress{"custom", ""};
  struct Case {
    const char* input;
    PresenceBody expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"title": "tovu-blast"})", {"tovu-blast", {}}},
           {R"({"activity": {"progress": null, "party": null}})", {"", {}}},
           {R"({"activity":{"party":{"size":2,"max":4294967295,"actions":["join"]}}})", {"", partied}},
           {R"({"activity":{"progress":["custom"]}})", {"", progressed}},
           {R"(["tovu-blast", {"mode": "duo"}])", {"tovu-blast", mode}},
           {R"(["tovu-blast"])", {"tovu-blast", {}}},
           {R"({"Title": "x", "activity": {"Mode": "y"}})", {"", {}}},
           {R"({"x": {"a": [1, {"b": null}, "s\n"], "c": -1.5e3}, "title": "t"})", {"t", {}}},
           {"\t{\r\n\"title\" : \"t\\u00e9\" } \n", {"t\xC3\xA9", {}}},
           {R"({"ti\u0074le": "t"})", {"t", {}}},
       }) {
    auto r = read<PresenceBody>(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().text();
    EXPECT_EQ(r.value(), c.expected) << c.input;
  }
}

TEST(PresenceBody, SkipsUnknownValuesNestedThousandsDeep) {
  std::string deep;
  // Even i opens an array and odd i an object, so the innermost level, 4999, is an object whose k
  // holds the null.
  for (int i = 0; i < 5000; ++i) deep += i % 2 ? "{\"k\":" : "[";
  deep += "null";
  // Counting down closes the innermost level first. Counting up would start with the bracket for
  // level 0 and put it against the brace of level 4999.
  for (int i = 4999; i >= 0; --i) deep += i % 2 ? "}" : "]";
  auto r = read<PresenceBody>(R"({"junk":)" + deep + R"(,"title":"t"})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().title, "t");

  // A value read whole into a DOM stops at the depth limit instead of exhausting the stack.
  auto dom = read<nlohmann::json>(deep);
  // The 5000 levels skipped above are refused here, and the refusal counts as a syntax error
  // although the text itself is well formed.
  ASSERT_FALSE(dom.ok());
  EXPECT_TRUE(dom.error().is_syntax());
  EXPECT_EQ(dom.error().message, "nested more than 256 levels deep");
}

// If several required fields are missing, the first in the table is named: {"manifest":{}} lacks
// version and installed_at and reports version. The position is the bracket closing the record,
// column 15 there, since that is where the absence becomes certain. A duplicate is reported
// earlier, at its second key.
TEST(Record, RequiredFieldsAreCheckedInDeclaredOrder) {
  struct Case {
    const char* input;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"manifest":{}})", "missing field `version` at line 1 column 15"},
           {R"({"version":"1","manifest":{}})", "missing field `installed_at` at line 1 column 29"},
           {R"(["1",5])", "missing field `manifest` at line 1 column 7"},
           {R"({"version":"1","installed_at":5,"manifest":{},"installed_at":6})",
            "duplicate field `installed_at` at line 1 column 61"},
           {R"(["1",5.5,{}])", "[1]: invalid type: floating point `5.5`, expected i64 at line 1 column 8"},
           {"", "EOF while parsing a value at line 1 column 0"},
       }) {
    auto r = read<Stamp>(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto ok = read<Stamp>(R"({"x":1,"installed_at":-5,"manifest":{"type":"t"},"version":"2"})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok.value().installed_at, -5);
  EXPECT_EQ(ok.value().manifest.type, "t");
}

// Gives the value as text, or the bare message without path and position. The signature is the
// same whatever T is, so instantiations for different types fit into one table of function
// pointers.
template <typename T>
std::string outcome(std::string_view input) {
  auto r = read<T>(input);
  if (!r.ok()) return r.error().message;
  return fmt::format("{}", r.value());
}

// A number must fit its type exactly: 65535 fits std::uint16_t, 65536 does not. The range messages
// quote the integer in full even past 64 bits. A fraction or an exponent makes it floating point,
// so 1E2 is refused as 100.0 although it is whole. For doubles, overflow is an error whether it
// comes from an exponent or from many digits, while 1e-400 becomes 0.
TEST(Record, IntegersTakeExactlyTheirWidth) {
  // Whole numbers too long for 64 bits: within double's range, and beyond it.
  const std::string largest = "1" + std::string(308, '0');
  // This is 1e339, past the largest double of about 1.8e308, while the 308 zeros above stay within
  // it. The table holds c_str() pointers into these strings, so they must outlive the loop.
  const std::string huge = "1" + std::string(339, '0');
  const std::string negative_huge = "-" + huge;
  struct Case {
    std::string (*read)(std::string_view);
    const char* input;
    const char* outcome;
  };
  for (const auto& c : std::vector<Case>{
           {outcome<std::uint16_t>, "65535", "65535"},
           {outcome<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
           {outcome<std::uint32_t>, "-0", "0"},
           {outcome<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
           {outcome<std::uint64_t>, "18446744073709551616",
            "invalid value: integer `18446744073709551616`, expected u64"},
           {outcome<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
           {outcome<std::int32_t>, "-2147483648", "-2147483648"},
           {outcome<std::int32_t>, "2147483648", "invalid value: integer `2147483648`, expected i32"},
           {outcome<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
           {outcome<std::int64_t>, "9223372036854775807", "9223372036854775807"},
           {outcome<std::int64_t>, "-9223372036854775809",
            "invalid value: integer `-9223372036854775809`, expected i64"},
           {outcome<std::int64_t>, "9223372036854775808",
            "invalid value: integer `9223372036854775808`, expected i64"},
           {outcome<std::int64_t>, "1E2", "invalid type: floating point `100.0`, expected i64"},
           {outcome<std::int64_t>, "null", "invalid type: null, expected i64"},
           {outcome<std::int64_t>, "01", "invalid number"},
           {outcome<std::int64_t>, "-", "EOF while parsing a value"},
           {outcome<std::int64_t>, "-x", "invalid number"},
           {outcome<std::int64_t>, "1.", "EOF while parsing a value"},
           {outcome<std::int64_t>, "1.e5", "invalid number"},
           {outcome<double>, "-12", "-12"},
           {outcome<double>, "2.5e-3", "0.0025"},
           {outcome<double>, "1e400", "number out of range"},
           {outcome<double>, huge.c_str(), "number out of range"},
           {outcome<double>, negative_huge.c_str(), "number out of range"},
           {outcome<double>, "100000000000000000000000000000", "1e+29"},
           {outcome<double>, largest.c_str(), "1e+308"},
           {outcome<double>, "1e-400", "0"},
           {outcome<double>, "true", "invalid type: boolean `true`, expected f64"},
           {outcome<bool>, "false", "false"},
           {outcome<bool>, "fals", "EOF while parsing a value"},
           {outcome<bool>, "fase", "expected ident"},
           {outcome<bool>, "0", "invalid type: integer `0`, expected a boolean"},
       }) {
    EXPECT_EQ(c.read(c.input), c.outcome) << c.input;
  }
}

TEST(Record, EnumsMapsOptionalsAndAnyJson) {
  auto chunk = read<Chunk>(R"({"hash":"h","compression":"zstd"})");
  ASSERT_TRUE(chunk.ok()) << chunk.error().text();
  EXPECT_EQ(chunk.value().compression, Compression::Zstd);
  EXPECT_EQ(chunk.value().weight, 100);  // a missing field keeps the record's own default

  auto gzip = read<std::vector<Chunk>>(R"([{"compression":"gzip"}])");
  ASSERT_FALSE(gzip.ok());
  EXPECT_EQ(gzip.error().text(),
            "[0].compression: unknown variant `gzip`, expected one of `none`, `zstd` at line 1 column 22");

  // A repeated key is an error for a record's own fields by default, but in a map or a DOM the
  // later one wins: t1 ends as stable, not beta, and the inner a ends as null, not x.
  auto settings = read<Settings>(R"({"channels":{"t1":"beta","t2":"x","t1":"stable"},"code":null,
    "extra":{"b":[1,-2,0.5],"a":{"a":"x","a":null}}})");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(settings.value().channels, (std::map<std::string, std::string>{{"t1", "stable"}, {"t2", "x"}}));
  EXPECT_FALSE(settings.value().code.has_value());
  EXPECT_EQ(settings.value().extra, nlohmann::json::parse(R"({"a":{"a":null},"b":[1,-2,0.5]})"));

  auto channel = read<Settings>(R"({"channels":{"t1":5}})");
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().text(),
            "channels.t1: invalid type: integer `5`, expected a string at line 1 column 19");
}

// An escaped key is decoded into the reader's buffer, which the keys inside its value reuse;
// the path still names every level as the document spells it once decoded.
TEST(Record, PathsNameEscapedKeysAtEveryLevel) {
  // Too large for a double. In the last case the digits start at column 25, so the number ends at
  // 25 + 339 = 364, the column expected there.
  const std::string huge(340, '9');
  // Owning strings, not pointers, because the last input is joined at run time and a pointer into
  // that temporary would dangle.
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {R"({"\u0070":{"\u0073ize":"x"}})",
       "p.size: invalid type: string \"x\", expected u32 at line 1 column 26"},
      {R"({"slots_by_n\u0061me":{"\u0061bcdefghijklmnopqrstuvwxyz0123456789":)"
       R"({"fl\u0061gs_by_a_rather_long_name":{"k":1}}}})",
       "slots_by_name.abcdefghijklmnopqrstuvwxyz0123456789.flags_by_a_rather_long_name.k: invalid type: "
       "integer `1`, expected a boolean at line 1 column 109"},
      {R"({"slots_under_a_r\u0061ther_long_name":[{"size":1},{"s\u0069ze":"x"}]})",
       "slots_under_a_rather_long_name[1].size: invalid type: string \"x\", expected u32 at line 1 "
       "column 67"},
      {R"({"\u0070":{"fl\u0061gs_by_a_rather_long_name":{"\u006b":1}}})",
       "p.flags_by_a_rather_long_name.k: invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {R"({"\u0070":{"r\u0061tio":)" + huge + "}}", "p.ratio: number out of range at line 1 column 364"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read<Shelf>(c.input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto ok = read<Shelf>(
      R"({"slots_by_n\u0061me":{"\u0061bcdefghijklmnopqrstuvwxyz0123456789":{"s\u0069ze":3}},"\u0070":{}})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok.value().slots_by_name.at("abcdefghijklmnopqrstuvwxyz0123456789").size, 3u);
}

// Like outcome, but the error keeps its path and position, and success is a fixed word, so T needs
// no formatter.
template <typename T>
std::string error_text(std::string_view input) {
  auto r = read<T>(input);
  return r.ok() ? std::string("read") : r.error().text();
}

// The refusal comes at the opening bracket, before an element is looked at, so [] fails just like
// [5]. An optional Slot accepts null but refuses an array in the same way.
TEST(Record, AnObjectOnlyRecordRefusesTheArrayForm) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* input;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {error_text<Slot>, "[5]", "invalid type: sequence, expected struct Slot at line 1 column 1"},
           {error_text<Slot>, "[]", "invalid type: sequence, expected struct Slot at line 1 column 1"},
           {error_text<Slot>, "{}", "read"},
           {error_text<Shelf>, R"({"slots_under_a_rather_long_name":[{},[5]]})",
            "slots_under_a_rather_long_name[1]: invalid type: sequence, expected struct Slot at line 1 "
            "column 39"},
           {error_text<Shelf>, "[[5]]",
            "[0]: invalid type: sequence, expected struct Slot at line 1 column 2"},
           {error_text<std::optional<Slot>>, "null", "read"},
           {error_text<std::optional<Slot>>, "[]",
            "invalid type: sequence, expected struct Slot at line 1 column 1"},
       }) {
    EXPECT_EQ(c.read(c.input), c.text) << c.input;
  }
  // The record around it keeps the array form.
  auto shelf = read<Shelf>(R"([{"size":2},[{"size":3}]])");
  ASSERT_TRUE(shelf.ok()) << shelf.error().text();
  EXPECT_EQ(shelf.value().p.size, 2u);
  ASSERT_EQ(shelf.value().slots_under_a_rather_long_name.size(), 1u);
  EXPECT_EQ(shelf.value().slots_under_a_rather_long_name[0].size, 3u);
}

TEST(Record, LaterDuplicateWinsWhenTheCallerSaysSo) {
  const char* input = R"({"hash":"a","size":1,"hash":"b","size":2})";
  EXPECT_EQ(read<Chunk>(input).error().message, "duplicate field `hash`");
  auto last = read<Chunk>(input, {.duplicates = DuplicateKeys::LastWins});
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value().hash, "b");
  EXPECT_EQ(last.value().size, 2u);

  // A DOM holds one value per key, so mapping it never meets a duplicate.
  auto mapped = from_value<Chunk>(nlohmann::json::parse(input));
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(mapped.value().hash, "b");
}

// A name that is not in the table gives the number of fields: Activity has nine, so "Party" with a
// capital gives 9. Compare the result with the field count before using it as an index.
TEST(Record, FieldIndexFollowsTheTable) {
  EXPECT_EQ(field_index<Activity>("show"), 0u);
  EXPECT_EQ(field_index<Activity>("party"), 8u);
  EXPECT_EQ(field_index<Activity>("Party"), 9u);
  EXPECT_EQ(field_index<Progress>("value"), 1u);
}

// The input is the array form, so the path starts with the element number and not with title. FAIL
// covers the case where nothing is thrown.
TEST(Record, ThrowingReadCarriesTheWholeText) {
  try {
    read_or_throw<PresenceBody>("[1]");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "[0]: invalid type: integer `1`, expected a string at line 1 column 2");
  }
}

}  // namespace
}  // namespace vexo::json
