/*
 * Pins how the launcher's config.json is written, read and overridden. Saving is compared byte for
 * byte with a golden file, and a refused save must leave the old file alone. Loading goes through
 * tables of file contents, each in a fresh temporary folder, and checks the resulting record
 * together with the warning logged. A file that cannot be used yields the defaults and one
 * warning, not an exception. Environment values are passed in as a lookup function, and the last
 * test checks where games go when no folder can be found.
 */
#include "config/config_file.hpp"

#include "shell/known_folders.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vexo::config {
namespace {

// The returned lookup owns the map, so it can outlive the caller's argument. A variable set to an
// empty string is returned as such, distinct from nullopt for one that is not set; the override
// tests depend on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

// Passed where a test is about the file alone, so that VEXO_ variables on the machine running the
// tests cannot override what the file says.
const EnvLookup no_env = env_of({});

// The record of the golden file: both maps filled, a non-ASCII value and a Windows path.
Config golden_config() {
  Config c;
  c.content_base = "https://cdn.example/game-content";
  c.install_root = "C:\\Users\\Zo\u00EB\\Games";
  c.channels = {{"tovu-blast", "b\u00EAta"}, {"alpha", "stable"}};
  c.game_auto_update = {{"tovu-blast", false}, {"alpha", true}};
  c.auto_update = false;
  c.close_to_tray = true;
  c.hide_on_play = true;
  c.start_with_system = false;
  c.share_presence = false;
  return c;
}

std::string golden_bytes() {
  // The path starts at the source folder fixed at build time, so the test does not depend on the
  // working directory.
  return fs::read_file(std::filesystem::path(VEXO_SOURCE_DIR) / "tests/config/golden/config.json");
}

TEST(SaveConfig, WritesTheTwoSpaceLayoutExactly) {
  testkit::TempDir dir;
  const auto path = dir / "nested/app/config.json";  // missing folders are created
  save_config(golden_config(), path);
  EXPECT_EQ(fs::read_file(path), golden_bytes());

  // Saving again to the same path also shows that an existing, longer-lived file is replaced.
  // Empty maps stay on one line as {} instead of being opened over two.
  Config empty_maps_config;
  empty_maps_config.install_root = "/games";
  save_config(empty_maps_config, path);
  const std::string empty_maps = fs::read_file(path);
  EXPECT_NE(empty_maps.find("\n  \"channels\": {},\n  \"game_auto_update\": {},\n"), std::string::npos)
      << empty_maps;
}

TEST(SaveConfig, RefusesAnInstallRootThatIsNotUtf8AndKeepsTheOldFile) {
  testkit::TempDir dir;
  const auto path = dir / "config.json";
  // A good file has to exist first, otherwise there would be nothing to show that the failed save
  // left the old bytes in place.
  save_config(golden_config(), path);
  Config bad = golden_config();
  bad.install_root = "/games/\xFF";
  try {
    save_config(bad, path);
    // FAIL records the failure and returns from the test; it is not an Error, so the handler below
    // does not mistake it for the expected refusal.
    FAIL() << "saved";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "path contains invalid UTF-8 characters");
  }
  EXPECT_EQ(fs::read_file(path), golden_bytes());
}

TEST(SaveConfig, ReportsTheSystemsReasonWhenTheFolderCannotBeMade) {
  testkit::TempDir dir;
  // A regular file stands where the parent folder should be, so creating the folder fails with the
  // system's own text, which must arrive without a prefix.
  fs::write_atomic(dir / "file", "x");
  try {
    save_config(golden_config(), dir / "file/config.json");
    FAIL() << "saved";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory");
  }
}

TEST(LoadConfig, RoundTripsWhatItSaved) {
  testkit::TempDir dir;
  save_config(golden_config(), dir / "config.json");
  EXPECT_EQ(load_config(dir.path(), no_env).config, golden_config());
}

TEST(LoadConfig, FileRules) {
  const std::string could_not_read = "config could not be read; using defaults";
  const std::string not_readable = "config is not readable; using defaults";
  // Marks a case whose config.json is a folder; the loop compares against it and does not write it
  // as file text.
  const std::string folder = "<a folder>";
  struct Case {
    std::string what;
    std::optional<std::string> file;           // nullopt: no file; `folder`: a folder in its place
    std::function<void(Config&)> expect = {};  // changes to the defaults
    std::string warning = {};
    std::string err = {};
  };
  // Lines and columns in the expected errors count from 1. In {"hide_on_play": null} the word null
  // covers columns 18 to 21, and the error names 21, its last character. One bad value costs the
  // whole file: in "string switch" the valid hide_on_play before it is dropped too, and the
  // defaults apply. Unknown keys are skipped, and key names are case-sensitive, so "Hide_On_Play":
  // 7 is no type error.
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty object", "{}"},
      {"a folder in its place", folder, {}, could_not_read, "Is a directory"},
      {"not UTF-8", "{\"install_root\": \"/g\xFF\"}", {}, could_not_read, "the file is not valid UTF-8"},
      {"cut short",
       "{\"auto_update\": false",
       {},
       not_readable,
       "EOF while parsing an object at line 1 column 21"},
      {"byte-order mark", "\xEF\xBB\xBF{}", {}, not_readable, "expected value at line 1 column 1"},
      {"comment",
       "{\n  // note\n  \"auto_update\": false\n}",
       {},
       not_readable,
       "key must be a string at line 2 column 3"},
      {"trailing comma",
       "{\"auto_update\": false,\n}",
       {},
       not_readable,
       "trailing comma at line 2 column 1"},
      {"array form",
       "[\"https://cdn.example/c\"]",
       {},
       not_readable,
       "invalid type: sequence, expected struct Config at line 1 column 1"},
      {"second document", "{}{}", {}, not_readable, "trailing characters at line 1 column 3"},
      {"duplicate top-level key",
       "{\"hide_on_play\": true, \"auto_update\": false, \"auto_update\": false}",
       {},
       not_readable,
       "duplicate field `auto_update` at line 1 column 59"},
      {"null switch",
       "{\"hide_on_play\": null}",
       {},
       not_readable,
       "hide_on_play: invalid type: null, expected a boolean at line 1 column 21"},
      {"string switch",
       "{\"hide_on_play\": true, \"close_to_tray\": \"no\"}",
       {},
       not_readable,
       "close_to_tray: invalid type: string \"no\", expected a boolean at line 1 column 44"},
      {"number as channel",
       "{\"channels\": {\"t1\": 5}}",
       {},
       not_readable,
       "channels.t1: invalid type: integer `5`, expected a string at line 1 column 21"},
      {"null map",
       "{\"game_auto_update\": null}",
       {},
       not_readable,
       "game_auto_update: invalid type: null, expected a map at line 1 column 25"},
      {"string auto update",
       "{\"game_auto_update\": {\"t1\": \"on\"}}",
       {},
       not_readable,
       "game_auto_update.t1: invalid type: string \"on\", expected a boolean at line 1 column 32"},
      // Escaped keys are decoded, also when a map inside reads its own keys.
      {"escaped keys at two levels",
       "{\"game_auto_upd\\u0061te\":{\"\\u0061bcdefghijklmnopqrstuvwxyz0123456789\":5}}",
       {},
       not_readable,
       "game_auto_update.abcdefghijklmnopqrstuvwxyz0123456789: invalid type: integer `5`, expected a "
       "boolean at line 1 column 71"},
      {"escaped short keys at two levels",
       "{\"ch\\u0061nnels\":{\"\\u0074\\u0031\":5}}",
       {},
       not_readable,
       "channels.t1: invalid type: integer `5`, expected a string at line 1 column 34"},
      {"escaped keys read",
       "{\"ch\\u0061nnels\":{\"\\u0061bcdefghijklmnopqrstuvwxyz0123456789\":\"b\\u0065ta\"},"
       "\"game_auto_upd\\u0061te\":{\"\\u0074\\u0031\":false}}",
       [](Config& c) {
         c.channels = {{"abcdefghijklmnopqrstuvwxyz0123456789", "beta"}};
         c.game_auto_update = {{"t1", false}};
       }},
      {"unknown keys skipped, nested ones too",
       "{\"extra\": {\"a\": [1, {\"b\": null}]}, \"Hide_On_Play\": 7, \"hide_on_play\": true}",
       [](Config& c) { c.hide_on_play = true; }},
      {"repeated title id keeps the last",
       "{\"channels\": {\"t1\": \"beta\", \"t2\": \"x\", \"t1\": \"alpha\"}}",
       [](Config& c) {
         // Inside a map a repeated key is accepted and the later value wins, so t1 ends as
         // "alpha". A repeated top-level field, by contrast, makes the file unreadable.
         c.channels = {{"t1", "alpha"}, {"t2", "x"}};
       }},
      {"any layout, any order",
       "{\"share_presence\":false,\"game_auto_update\":{\"t\":false},\n\n\t\"install_root\" : \"/g\"}",
       [](Config& c) {
         c.share_presence = false;
         c.game_auto_update = {{"t", false}};
         c.install_root = "/g";
       }},
      {"trailing slashes", "{\"content_base\": \"https://cdn.example/x///\"}",
       [](Config& c) { c.content_base = "https://cdn.example/x"; }},
      {"slash before white space stays", "{\"content_base\": \"https://cdn.example/x/ \"}",
       [](Config& c) { c.content_base = "https://cdn.example/x/ "; }},
      {"empty install root", "{\"install_root\": \"\", \"content_base\": \"\"}",
       [](Config& c) { c.content_base = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    const auto path = dir / "config.json";
    // This has to be tested before the plain check for a file, or the marker text would be written
    // into config.json. A case without a file holds nullopt, which does not equal the marker.
    if (c.file == folder) {
      std::filesystem::create_directory(path);
    } else if (c.file) {
      fs::write_atomic(path, *c.file);
    }
    // Both recorders must exist before the load, since they have to see the lines it logs. One
    // gives the fields of each record, the other the finished text.
    log::Capture capture;
    log::WrittenLines written;
    LoadedConfig loaded = load_config(dir.path(), no_env);

    // Expectations are edits to the defaults, so a field that the case does not mention must keep
    // its default. In the last case an empty install_root falls back to the default, while an
    // empty content_base is kept as empty.
    Config expected = default_config();
    // Calling an empty std::function would throw, and cases that expect plain defaults leave it
    // empty.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(loaded.config, expected);
    EXPECT_EQ(loaded.config_path, path);

    // Between them, these two searches look for both messages in each case: the expected one, or
    // "could not be read" when none is expected, and then the other one. A load that logged the
    // wrong kind of warning therefore fails.
    const auto warnings = capture.find(c.warning.empty() ? could_not_read : c.warning, log::target::config);
    const auto other = capture.find(c.warning == not_readable ? could_not_read : not_readable);
    EXPECT_TRUE(other.empty());
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].level, log::Level::Warn);
      // The path field is recorded with its quotes, while err is recorded bare and gets quoted
      // when the line is written. Quoting the path again there would double its quotes.
      EXPECT_EQ(warnings[0].field("path"), "\"" + path.native() + "\"");
      EXPECT_EQ(warnings[0].field("err"), c.err);
      // The path is quoted once on the written line.
      ASSERT_EQ(written.without_time().size(), 1u);
      EXPECT_EQ(written.without_time()[0], " WARN vexo_launcher_lib::config: " + c.warning + " path=\"" +
                                               path.native() + "\" err=" + text::debug_quoted(c.err));
    }
    // Loading never writes: a missing file stays missing, a bad one untouched.
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (c.file != folder) {
      EXPECT_EQ(fs::read_file(path), *c.file);
    }
  }
}

// What another program can leave at config.json is read as an unreadable file, at once and without
// reading on and on.
TEST(LoadConfig, AFileThatIsNoRegularFileOrTooLargeIsUnreadable) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> plant;
    std::string err;
  };
  std::vector<Case> cases;
  for (testkit::Planted planted : testkit::every_planted) {
    // The planted kind is captured by value because the function runs in the later loop, after
    // this loop variable is gone.
    cases.push_back({testkit::name_of(planted), [planted](const auto& p) { testkit::plant(p, planted); },
                     "is not a regular file"});
  }
  cases.push_back({"a file of 5 MiB",
                   [](const auto& p) {
                     // The file begins as valid JSON and is then stretched with zero bytes to
                     // 5242880, above the limit of 4194304. The expected error names the size, so
                     // the refusal must come from the limit and not from parsing the padding.
                     fs::write_atomic(p, "{}");
                     std::filesystem::resize_file(p, std::uintmax_t{5} << 20);
                   },
                   "is larger than 4194304 bytes"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    c.plant(dir / "config.json");
    log::Capture capture;
    // Defaults alone would not be enough here: the load also has to come back promptly, whatever
    // stands at the path.
    const LoadedConfig loaded =
        testkit::within_a_second(dir / "config.json", [&] { return load_config(dir.path(), no_env); });
    EXPECT_EQ(loaded.config, default_config());
    const auto warnings = capture.find("config could not be read; using defaults", log::target::config);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("err"), c.err);
  }
}

TEST(LoadConfig, EnvironmentOverrides) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string content_base;
    std::string install_root;
  };
  const std::string file_base = "https://file.example/content";
  const std::vector<Case> cases = {
      {"unset", {}, file_base, "/file/games"},
      {"both set",
       {{"VEXO_CONTENT_BASE", "https://dev.example/c"}, {"VEXO_INSTALL_ROOT", "/dev/games"}},
       "https://dev.example/c",
       "/dev/games"},
      {"blank", {{"VEXO_CONTENT_BASE", " \t\n"}, {"VEXO_INSTALL_ROOT", ""}}, file_base, "/file/games"},
      {"Unicode white space is blank", {{"VEXO_CONTENT_BASE", "\u3000\u00A0"}}, file_base, "/file/games"},
      {"not UTF-8",
       {{"VEXO_CONTENT_BASE", "https://dev/\xFF"}, {"VEXO_INSTALL_ROOT", "/g\xC0"}},
       file_base,
       "/file/games"},
      {"kept untrimmed, then slashes stripped",
       {{"VEXO_CONTENT_BASE", " https://dev.example/c//"}, {"VEXO_INSTALL_ROOT", " /dev/games "}},
       " https://dev.example/c",
       " /dev/games "},
  };
  testkit::TempDir dir;
  // One file serves all cases, since loading does not write to it. Its content_base ends in a
  // slash that the expected value lacks, because slashes are stripped from file values as well.
  fs::write_atomic(dir / "config.json",
                   R"({"content_base": "https://file.example/content/", "install_root": "/file/games"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Config config = load_config(dir.path(), env_of(c.env)).config;
    EXPECT_EQ(config.content_base, c.content_base);
    EXPECT_EQ(config.install_root, c.install_root);
  }
}

TEST(LoadConfig, OverriddenValuesStayAfterTheNextSave) {
  testkit::TempDir dir;
  // The override becomes part of the loaded record, with no trace of the value it replaced. Saving
  // after an unrelated change, here a channel, therefore writes /dev/games to the file.
  LoadedConfig loaded = load_config(dir.path(), env_of({{"VEXO_INSTALL_ROOT", "/dev/games"}}));
  loaded.config.channels["t1"] = "beta";
  save_config(loaded.config, loaded.config_path);

  // Loading without any variables proves that the install root now comes from the file.
  const Config again = load_config(dir.path(), no_env).config;
  EXPECT_EQ(again.install_root, "/dev/games");
  EXPECT_EQ(again.channels.at("t1"), "beta");
}

TEST(DefaultInstallRoot, UnderTheLocalFolderElseTheWorkingFolder) {
  shell::KnownFolders with_data([](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return "/data";
    return std::nullopt;
  });
  EXPECT_EQ(default_install_root(with_data), "/data/VexoGames/Games");

  // The lookup throws, standing for a system where the local folder cannot be determined. The
  // error must not reach the caller; the result is then a path relative to the working folder.
  shell::KnownFolders unresolvable(
      [](std::string_view) -> std::optional<std::string> { throw Error("the folder cannot be found"); });
  EXPECT_EQ(default_install_root(unresolvable), "./VexoGames/Games");
}

}  // namespace
}  // namespace vexo::config
