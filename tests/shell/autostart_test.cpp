/*
 * Tests the desktop entry text format and the autostart switch built on it. The text tests cover
 * quoting an executable path and looking up a value in a group. The fixture then points the user's
 * configuration folder at a temporary one, so enabling, querying and disabling act on a real file.
 * That file is the state under test: some tests write it directly and expect is_enabled to follow.
 */
#include "shell/autostart.hpp"

#include "shell/desktop_entry.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

using test_support::ScopedEnv;
using testkit::TempDir;

constexpr const char* autostart_app_id = "games.vexo.launcher";

TEST(DesktopEntryTest, ExecArgumentIsQuotedThenStringEscaped) {
  // Two layers apply. Quotes, backticks, dollars and backslashes get a backslash inside the double
  // quotes, then string escaping doubles each backslash: $ becomes \\$ and one backslash becomes
  // four. A percent sign is doubled so that %f is not taken for a field code, while a newline
  // needs only the string escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/vexo/vexo-launcher", R"("/opt/vexo/vexo-launcher")"},
      {"/home/p/My Games/vexo", R"("/home/p/My Games/vexo")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a`id`", R"("/a\\`id\\`")"},
      {"/a$HOME", R"("/a\\$HOME")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/%f", R"("/100%%/%%f")"},
      {"/a'b;c|d&e<f>g~h*i?j#k(l)", R"x("/a'b;c|d&e<f>g~h*i?j#k(l)")x"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(desktop_entry::quote_exec_argument(argument), expected) << argument;
  }
}

TEST(DesktopEntryTest, FindsUnescapedValuesInTheirGroupOnly) {
  // The text mixes CRLF line ends, spaces around the equals sign, a localized key, a repeated key
  // and a group whose name merely begins with the wanted one. The \s escape is how a value keeps a
  // leading space.
  const std::string text =
      "# Hidden=true\n"
      "[Other]\nHidden=true\n"
      "[Desktop Entry]\r\nName = \\sVexo Games\\n\r\nName[de]=Spiele\nKey=first\nKey=last\n"
      "[Desktop Entry Extra]\nType=Link\n";
  EXPECT_EQ(desktop_entry::find_value(text, "Desktop Entry", "Name"), " Vexo Games\n");
  EXPECT_EQ(desktop_entry::find_value(text, "Desktop Entry", "Key"), "last");
  EXPECT_EQ(desktop_entry::find_value(text, "Desktop Entry", "Hidden"), std::nullopt);
  EXPECT_EQ(desktop_entry::find_value(text, "Desktop Entry", "Type"), std::nullopt);
  EXPECT_EQ(desktop_entry::find_value(text, "Other", "Hidden"), "true");
}

class AutostartTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are built in declaration order: the variable has to point at the temporary folder
  // before for_user works out the entry's path.
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  Autostart autostart_ = Autostart::for_user(autostart_app_id, "Vexo Games", "/opt/vexo games/vexo-launcher");
  std::filesystem::path entry_ = dir_ / "config/autostart/games.vexo.launcher.desktop";
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_EQ(autostart_.entry_path(), entry_);
  EXPECT_FALSE(autostart_.is_enabled());
  // Disabling without an entry on disk must not throw.
  autostart_.disable();

  autostart_.enable();
  EXPECT_EQ(fs::read_file(entry_),
            "[Desktop Entry]\nType=Application\nName=Vexo Games\nExec=\"/opt/vexo games/vexo-launcher\"\n");
  EXPECT_TRUE(autostart_.is_enabled());
  autostart_.enable();
  EXPECT_TRUE(autostart_.is_enabled());

  autostart_.disable();
  EXPECT_FALSE(std::filesystem::exists(entry_));
  EXPECT_FALSE(autostart_.is_enabled());
}

TEST_F(AutostartTest, EntriesTurnedOffCountAsOffAndEnableTurnsThemOn) {
  // Either Hidden=true or X-GNOME-Autostart-enabled=false turns an entry off, but only inside the
  // Desktop Entry group. Text without that group counts as off too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nHidden = true\n", false},
      {"[Desktop Entry]\nType=Application\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nType=Application\n[Other]\nHidden=true\n", true},
      {"Type=Application\n", false},
      {"", false},
  };
  std::filesystem::create_directories(entry_.parent_path());
  for (const auto& [text, enabled] : cases) {
    SCOPED_TRACE(text);
    fs::write_atomic(entry_, text);
    EXPECT_EQ(autostart_.is_enabled(), enabled);
    autostart_.enable();
    EXPECT_TRUE(autostart_.is_enabled());
  }
}

TEST_F(AutostartTest, FailuresNameWhatFailed) {
  // A folder where the entry belongs: it can be neither read, replaced nor removed as a file.
  std::filesystem::create_directories(entry_ / "inside");
  const auto expect_error = [](const std::function<void()>& call, const std::string& text) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  };
  expect_error([&] { autostart_.is_enabled(); }, "read " + entry_.string() + ": Is a directory");
  expect_error([&] { autostart_.disable(); }, "remove " + entry_.string() + ": Is a directory");
  expect_error([&] { autostart_.enable(); }, "write " + entry_.string() + ": Is a directory");

  fs::write_atomic(dir_ / "file", "");
  // The parent is a regular file, so creating the folder is the step that fails.
  const Autostart blocked(autostart_app_id, "Vexo Games", "/opt/vexo/vexo-launcher", dir_ / "file/autostart");
  expect_error([&] { blocked.enable(); },
               "create " + (dir_ / "file/autostart").string() + ": Not a directory");
}

TEST(AutostartNamesTest, RefusesNamesThatAreNotOneFileAndRelativeExecutables) {
  // The explicit length 3 keeps the embedded null byte; without it the id would end after the a.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW(Autostart(id, "Vexo", "/opt/vexo", "/tmp"), Error) << id;
  }
  EXPECT_THROW(Autostart(autostart_app_id, "Vexo", "vexo-launcher", "/tmp"), Error);
}

}  // namespace
}  // namespace vexo::shell
