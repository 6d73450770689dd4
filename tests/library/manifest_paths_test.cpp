/*
 * Checks how the paths in a manifest become files under an install directory, and which paths are
 * refused. The same tables go through check_manifest_path, which gives the full path, and
 * manifest_target, which gives the relative one, so the two must agree. The later tests build on
 * those targets: whether two files collide, or an old file was dropped, is decided by target and
 * not by spelling.
 */
#include "library/manifest_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/error_of.hpp"

namespace vexo::library {
namespace {

using testkit::error_text;

const std::filesystem::path install_dir = "/games/t1";

std::string outside(const std::string& path) {
  return "the manifest names " + path + ", which is outside the install directory";
}

content::File file_at(std::string path) { return content::File{.path = std::move(path)}; }

// Backslashes separate like slashes, and empty or "." parts vanish: ".\\a//b\\" leaves a and b, so
// the target is a/b. Case is kept. A path with no parts left names the install directory itself
// and has an empty target.
TEST(ManifestPath, SpellingsOfOneFileGiveOnePath) {
  struct Case {
    std::string path;
    std::string full;
    std::string target;
  };
  for (const Case& c : std::vector<Case>{
           {"a/b", "/games/t1/a/b", "a/b"},
           {"a\\b", "/games/t1/a/b", "a/b"},
           {"./a/b", "/games/t1/a/b", "a/b"},
           {".\\a//b\\", "/games/t1/a/b", "a/b"},
           {"a/./b", "/games/t1/a/b", "a/b"},
           {"game.exe", "/games/t1/game.exe", "game.exe"},
           {"data/.vexo/x", "/games/t1/data/.vexo/x", "data/.vexo/x"},
           {".vexo2/x", "/games/t1/.vexo2/x", ".vexo2/x"},
           {"...", "/games/t1/...", "..."},
           {"A/B", "/games/t1/A/B", "A/B"},
           {".", "/games/t1", ""},
           {"./", "/games/t1", ""},
           {".\\.\\", "/games/t1", ""},
       }) {
    EXPECT_EQ(check_manifest_path(install_dir, c.path), std::filesystem::path(c.full)) << c.path;
    EXPECT_EQ(manifest_target(c.path), c.target) << c.path;
  }
}

TEST(ManifestPath, RefusesEveryWayOut) {
  EXPECT_EQ(error_text([] { check_manifest_path(install_dir, ""); }),
            "the manifest contains a file with no path");
  EXPECT_EQ(error_text([] { manifest_target(""); }), "the manifest contains a file with no path");
  // A ".." part is refused even where the path would stay inside, as in a/../b. The folder .vexo
  // is refused in any case, but just as the first part that counts. The explicit length 3 keeps
  // the NUL inside the string.
  for (const std::string& path : std::vector<std::string>{
           "a/../b",
           "..\\b",
           "..",
           "a/..",
           "\\b",
           "/b",
           "/etc/passwd",
           "\\\\server\\share\\x",
           "//server/share/x",
           "\\\\?\\C:\\x",
           "C:b",
           "C:\\b",
           "c:/b",
           "a/b:stream",
           std::string("a\0b", 3),
           "a\nb",
           "a\tb",
           "a\x7f",
           "a/\x1b[0m",
           ".vexo/installed.json",
           ".VEXO/journal/x.json",
           "./.Vexo/staging/x",
           ".vexo",
           "./.vexo",
           ".vexo\\x",
       }) {
    EXPECT_EQ(error_text([&] { check_manifest_path(install_dir, path); }), outside(path)) << path;
    EXPECT_EQ(error_text([&] { manifest_target(path); }), outside(path)) << path;
  }
}

TEST(ManifestTargets, TwoFilesWithOneTargetAreRefused) {
  content::Manifest manifest;
  manifest.files = {file_at("bin/game"), file_at("data\\a.pak"), file_at("Data/a.pak")};
  EXPECT_NO_THROW(check_distinct_targets(manifest));

  // This reduces to data/a.pak, as data\\a.pak does; Data/a.pak passed above because case counts.
  // The message quotes both spellings as written, the earlier one first.
  manifest.files.push_back(file_at("./data/a.pak"));
  EXPECT_EQ(error_text([&] { check_distinct_targets(manifest); }),
            "the manifest names data\\a.pak and ./data/a.pak, which are the same file");

  manifest.files = {file_at("bin/game"), file_at("../escape")};
  EXPECT_EQ(error_text([&] { check_distinct_targets(manifest); }), outside("../escape"));
}

TEST(ManifestTargets, DroppedFilesCompareTargetsNotSpellings) {
  const std::vector<content::File> old_files = {file_at("a\\b"),       file_at("keep.txt"), file_at("gone/x"),
                                                file_at("../outside"), file_at("gone\\x"),  file_at("Case")};
  const std::vector<content::File> new_files = {file_at("a/b"), file_at("./keep.txt"), file_at("case"),
                                                file_at("/root")};
  // gone/x and gone\\x share a target, so it is reported once, in its first spelling. The refused
  // paths ../outside and /root are passed over without an error.
  EXPECT_EQ(dropped_paths(old_files, new_files), (std::vector<std::string>{"gone/x", "Case"}));
  EXPECT_TRUE(dropped_paths({}, new_files).empty());
  EXPECT_EQ(dropped_paths(old_files, {}), (std::vector<std::string>{"a\\b", "keep.txt", "gone/x", "Case"}));
}

}  // namespace
}  // namespace vexo::library
