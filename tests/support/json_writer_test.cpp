/*
 * Checks the JSON text produced from structs and DOM values, both compact and indented. The sample
 * records describe their layout in json_record tables for write_compact and write_indented, while
 * one test drives Writer directly for bare numbers. Output is compared byte for byte, so field
 * order, omissions and number spelling are all part of the expectation. Some tests then feed the
 * output to read<T>, which ties both directions to one table.
 */
#include "support/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexo::json {
namespace {

struct WrittenParty {
  std::string id;
  std::uint32_t size = 0;
  std::uint32_t max = 0;
  std::string join;
  std::vector<std::string> actions;
};
// The name given to record differs from the struct's and does not appear in the output, which
// holds just the fields.
constexpr auto json_record(std::type_identity<WrittenParty>) {
  return record("Party", field("id", &WrittenParty::id, omit_empty), field("size", &WrittenParty::size),
                field("max", &WrittenParty::max), field("join", &WrittenParty::join, omit_empty),
                field("actions", &WrittenParty::actions, omit_empty));
}

struct Friend {
  std::string id;
  bool online = false;
  std::optional<WrittenParty> party;
  std::optional<std::int64_t> pid;
};
// party and pid are both optional but differ when empty: without a value, party is left out
// because of omit_empty, while pid is written as null.
constexpr auto json_record(std::type_identity<Friend>) {
  return record("Friend", field("id", &Friend::id), field("online", &Friend::online),
                field("party", &Friend::party, omit_empty), field("pid", &Friend::pid));
}

struct Config {
  std::string content_base;
  std::string install_root;
  std::map<std::string, std::string> channels;
  std::map<std::string, bool> game_auto_update;
  bool auto_update = true;
  bool hide_on_play = false;
};
constexpr auto json_record(std::type_identity<Config>) {
  return record("Config", field("content_base", &Config::content_base),
                field("install_root", &Config::install_root), field("channels", &Config::channels),
                field("game_auto_update", &Config::game_auto_update),
                field("auto_update", &Config::auto_update), field("hide_on_play", &Config::hide_on_play));
}

enum class WrittenCompression { None, Zstd };
constexpr auto json_enum(std::type_identity<WrittenCompression>) {
  return variants<WrittenCompression>(
      {{WrittenCompression::None, "none"}, {WrittenCompression::Zstd, "zstd"}});
}

struct WrittenChunk {
  std::string hash;
  std::uint64_t size = 0;
  WrittenCompression compression = WrittenCompression::None;
  bool operator==(const WrittenChunk&) const = default;
};
constexpr auto json_record(std::type_identity<WrittenChunk>) {
  return record("Chunk", field("hash", &WrittenChunk::hash), field("size", &WrittenChunk::size),
                field("compression", &WrittenChunk::compression));
}

struct File {
  std::string path;
  std::uint64_t size = 0;
  bool executable = false;
  std::vector<WrittenChunk> chunks;
  bool operator==(const File&) const = default;
};
constexpr auto json_record(std::type_identity<File>) {
  return record("File", field("path", &File::path), field("size", &File::size),
                field("executable", &File::executable), field("chunks", &File::chunks));
}

struct Installed {
  std::string version;
  std::int64_t installed_at = 0;
  std::vector<File> files;
  std::vector<double> ratios;
  bool operator==(const Installed&) const = default;
};
constexpr auto json_record(std::type_identity<Installed>) {
  return record("Installed", required("version", &Installed::version),
                required("installed_at", &Installed::installed_at), required("files", &Installed::files),
                field("ratios", &Installed::ratios));
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string text = "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xC3\xA9 \xF0\x9F\x98\x80";
  // Added separately, because a null byte inside the literal would end the string when it is built
  // from a const char pointer.
  text += '\0';
  EXPECT_EQ(write_compact(text), R"("q\" b\\ \b\t\n\f\r \u0001\u001f)"
                                 "\x7f / \xC3\xA9 \xF0\x9F\x98\x80\\u0000\"");
}

// Integers keep all their digits at both 64-bit ends. Doubles get the shortest text that reads
// back to the same value, so 0.1 stays 0.1. Whole ones keep their .0, which marks them as floating
// point for a reader, and -0.0 keeps its sign. NaN and infinity have no JSON form and become null.
TEST(Writer, NumbersAreExactOrShortest) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(std::numeric_limits<std::uint64_t>::max());
  for (double d : {0.1, 2.0, -0.0, 1e300, 5e-324, 123456.789, std::nan(""), HUGE_VAL}) w.number(d);
  w.end_array();
  EXPECT_EQ(out,
            "[-9223372036854775808,18446744073709551615,0.1,2.0,-0.0,1e+300,5e-324,123456.789,null,null]");
  // Exact equality is intended: the text must give back the identical double, even for 1.0 / 3,
  // which has no finite decimal form.
  for (double d : {0.1, 1e300, 5e-324, 123456.789, 1.0 / 3}) {
    EXPECT_EQ(read<double>(write_compact(d)).value(), d);
  }
}

TEST(Writer, CompactRecordKeepsDeclaredOrderAndOmissions) {
  Friend alone{"f1", false, std::nullopt, std::nullopt};
  EXPECT_EQ(write_compact(alone), R"({"id":"f1","online":false,"pid":null})");
  // The empty id, join and actions disappear, but max stays although it is 0, because its field is
  // not marked omit_empty.
  Friend partied{"f2", true, WrittenParty{"", 2, 0, "", {}}, 42};
  EXPECT_EQ(write_compact(partied), R"({"id":"f2","online":true,"party":{"size":2,"max":0},"pid":42})");
  Friend full{"f3", true, WrittenParty{"p", 1, 4, "j", {"join", "spectate"}}, -1};
  EXPECT_EQ(
      write_compact(full),
      R"({"id":"f3","online":true,"party":{"id":"p","size":1,"max":4,"join":"j","actions":["join","spectate"]},"pid":-1})");
}

// Keys are ordered by byte value: A is 0x41, a is 0x61, z is 0x7A, and the accented letter comes
// last because its first UTF-8 byte is 0xC3.
TEST(Writer, DomIsWrittenWithKeysInByteOrderAtEveryDepth) {
  nlohmann::json v = {{"z", 1},
                      {"\xC3\xA9", 2},
                      {"A", nullptr},
                      {"a", {{"b", nlohmann::json::array()}, {"a", nlohmann::json::object()}}}};
  // The outer braces make an array with one object in it, so sorting is also checked below an
  // array.
  v["a"]["c"] = {{{"y", true}, {"x", -3}}};
  EXPECT_EQ(write_compact(v),
            "{\"A\":null,\"a\":{\"a\":{},\"b\":[],\"c\":[{\"x\":-3,\"y\":true}]},\"z\":1,\"\xC3\xA9\":2}");

  // A record turned into a value: same members and omissions, keys now in byte order.
  Friend partied{"f2", true, WrittenParty{"", 2, 0, "j", {}}, std::nullopt};
  // The table order would be size, max, join. The DOM sorts its keys, which gives join, max, size.
  EXPECT_EQ(write_compact(to_value(partied)),
            R"({"id":"f2","online":true,"party":{"join":"j","max":0,"size":2},"pid":null})");
}

TEST(Writer, IndentedLayoutOfConfigJson) {
  Config c;
  c.content_base = "https://cdn.example/game-content";
  c.install_root = "C:\\Games\\Vexo";
  // Given with t2 first but written with t1 first, since std::map sorts its keys. The record's own
  // fields keep their declared order.
  c.channels = {{"t2", "beta"}, {"t1", "stable"}};
  EXPECT_EQ(write_indented(c),
            "{\n"
            "  \"content_base\": \"https://cdn.example/game-content\",\n"
            "  \"install_root\": \"C:\\\\Games\\\\Vexo\",\n"
            "  \"channels\": {\n"
            "    \"t1\": \"stable\",\n"
            "    \"t2\": \"beta\"\n"
            "  },\n"
            "  \"game_auto_update\": {},\n"
            "  \"auto_update\": true,\n"
            "  \"hide_on_play\": false\n"
            "}");
  // Config has no comparison operator, so the round trip is checked by writing the result again.
  auto back = read<Config>(write_indented(c));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(write_indented(back.value()), write_indented(c));

  nlohmann::json nested = {{"a", {1, nlohmann::json::array(), {{"b", "c"}}}}};
  EXPECT_EQ(write_indented(nested),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"b\": \"c\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Writer, RecordsRoundTripThroughTheirTable) {
  Installed record{"1.2.0",
                   -5,
                   {File{"bin/game.exe",
                         10,
                         true,
                         {WrittenChunk{"ab", 6, WrittenCompression::Zstd},
                          WrittenChunk{"cd", 4, WrittenCompression::None}}},
                    File{"data/\xC3\xA9t\xC3\xA9.pak", 0, false, {}}},
                   {0.5, 1e-7}};
  const std::string text = write_compact(record);
  EXPECT_EQ(
      text,
      R"({"version":"1.2.0","installed_at":-5,"files":[{"path":"bin/game.exe","size":10,"executable":true,)"
      R"("chunks":[{"hash":"ab","size":6,"compression":"zstd"},{"hash":"cd","size":4,"compression":"none"}]},)"
      "{\"path\":\"data/\xC3\xA9t\xC3\xA9.pak\",\"size\":0,\"executable\":false,\"chunks\":[]}],"
      R"("ratios":[0.5,1e-07]})");
  auto back = read<Installed>(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value(), record);
  EXPECT_EQ(write_compact(back.value()), text);

  // The array form reads to the same record.
  auto array =
      read<Installed>(R"(["1.2.0",-5,[["bin/game.exe",10,true,[["ab",6,"zstd"],{"hash":"cd","size":4}]],)"
                      "[\"data/\xC3\xA9t\xC3\xA9.pak\"]],[0.5,1e-7]]");
  // Array and object forms mix within one document: the second chunk is an object without
  // compression and keeps None. The second file gives just its path, so size, executable and
  // chunks stay at the defaults, which equal the values in record.
  ASSERT_TRUE(array.ok()) << array.error().text();
  EXPECT_EQ(array.value(), record);
}

}  // namespace
}  // namespace vexo::json
