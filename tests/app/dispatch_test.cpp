// Command names and argument errors, through the bridge of the real launcher.
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

// Each test gets its own home directory and launcher process. The launcher is started from home_,
// so home_ has to be declared first and outlives it.
class DispatchTest : public ::testing::Test {
 protected:
  LauncherHome home_;
  Launcher launcher_ = Launcher::start(home_);
};

TEST_F(DispatchTest, NamesMatchExactly) {
  // Near misses of real names: another case, a space after or before, nothing at all, a longer
  // word, and a hyphen for the underscore. The answer repeats the name unchanged, so trimming or
  // case folding would show.
  for (std::string name : {"Snapshot", "snapshot ", " quit", "", "snapshots", "install-title"}) {
    auto reply = launcher_.call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, "Command " + name + " not found");
  }
  EXPECT_TRUE(launcher_.running());
}

// Covers missing keys, wrong types and faulty structs. The expected texts name the argument, the
// command and the reason, and the page receives them as the error value.
TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndReason) {
  const nlohmann::json full_settings = {{"install_root", ""},         {"auto_update", true},
                                        {"close_to_tray", true},      {"hide_on_play", false},
                                        {"start_with_system", false}, {"share_presence", true}};
  // Both variants start from a complete set and spoil a single field, so the error can come from
  // that field alone.
  nlohmann::json partial_settings = full_settings;
  partial_settings.erase("close_to_tray");
  nlohmann::json wrong_settings = full_settings;
  wrong_settings["hide_on_play"] = "no";
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // Arguments are read in a fixed order and the first fault is reported: set_auto_update with just
  // a number for "on" complains about the absent id. Key names are case-sensitive, so "Id" counts
  // as missing. Settings given as an array are refused even though its six values have the right
  // types.
  const std::vector<Case> cases = {
      {"install_title", nlohmann::json::object(),
       "invalid args `id` for command `install_title`: command install_title missing required key id"},
      {"install_title",
       {{"id", 5}},
       "invalid args `id` for command `install_title`: invalid type: integer `5`, expected a string"},
      {"install_title",
       {{"id", nullptr}},
       "invalid args `id` for command `install_title`: invalid type: null, expected a string"},
      {"install_title",
       {{"Id", "t1"}},
       "invalid args `id` for command `install_title`: command install_title missing required key id"},
      {"set_auto_update",
       {{"id", "t1"}, {"on", "yes"}},
       "invalid args `on` for command `set_auto_update`: invalid type: string \"yes\", expected a boolean"},
      {"set_auto_update",
       {{"on", 1}},
       "invalid args `id` for command `set_auto_update`: command set_auto_update missing required key id"},
      {"set_channel",
       {{"id", "t1"}},
       "invalid args `channel` for command `set_channel`: command set_channel missing required key channel"},
      {"add_friend",
       {{"gamename", "ana"}},
       "invalid args `gametag` for command `add_friend`: command add_friend missing required key gametag"},
      {"send_message",
       {{"id", "f1"}, {"body", false}},
       "invalid args `body` for command `send_message`: invalid type: boolean `false`, expected a string"},
      {"set_open_chat",
       {{"id", 5}},
       "invalid args `id` for command `set_open_chat`: invalid type: integer `5`, expected a string"},
      {"open_external",
       {{"url", nlohmann::json::array({"https://x"})}},
       "invalid args `url` for command `open_external`: invalid type: sequence, expected a string"},
      {"save_settings", nlohmann::json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key "
       "settings"},
      {"save_settings",
       {{"settings", partial_settings}},
       "invalid args `settings` for command `save_settings`: missing field `close_to_tray`"},
      {"save_settings",
       {{"settings", wrong_settings}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"no\", expected a "
       "boolean"},
      {"save_settings",
       {{"settings", nlohmann::json::array({"", true, true, false, false, true})}},
       "invalid args `settings` for command `save_settings`: invalid type: sequence, expected struct "
       "Settings"},
  };
  for (const auto& c : cases) {
    auto reply = launcher_.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.value, c.error) << c.command << " " << c.args;
  }
  // A refused save changed nothing: no file was written.
  EXPECT_FALSE(std::filesystem::exists(home_.app_data() / "config.json"));
}

// The id may be left out, be null or be a string, and an unknown extra key does not matter. A
// value of another type is still refused, as the table of argument errors shows with the number 5.
TEST_F(DispatchTest, OptionalChatIdTakesAbsentAndNull) {
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"id", nullptr}},
                                     nlohmann::json{{"id", "f1"}}, nlohmann::json{{"id", "f1"}, {"x", 1}}}) {
    // Nobody has unread whispers, so nothing goes to the service: the call only sets the chat.
    auto reply = launcher_.call("set_open_chat", args);
    EXPECT_TRUE(reply.ok) << args << ": " << reply.value;
    EXPECT_EQ(reply.value, nullptr) << args;
  }
}

// Sends a line that is not JSON, one that is JSON but no object, and a command without an id. None
// of them may stop the reader or be carried out.
TEST_F(DispatchTest, LinesThatAreNotMessagesAreIgnored) {
  launcher_.send_line("not json");
  launcher_.send_line("[1,2]");
  launcher_.send_line(R"({"cmd":"quit"})");  // no id: nothing to answer, nothing run
  // This call shows that the launcher still reads and answers after the three bad lines. Its name
  // is deliberately unknown because of the capital letter, so it causes no quit itself, and the
  // launcher still running means that the earlier line did not either.
  EXPECT_EQ(launcher_.call("Quit").value, "Command Quit not found");
  EXPECT_TRUE(launcher_.running());
}

}  // namespace
}  // namespace vexo::testkit
