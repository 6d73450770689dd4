// Commands run in this process before setup has handed the state over: each reads its arguments
// before it borrows the state, so an argument's error comes first, and hide_window, quit and
// open_external never borrow it at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "tests/app/stub_shell.hpp"

namespace vexo::app {
namespace {

// The one answer to a call, as the page would get it.
class AnswerOnce final : public shell::Responder {
 public:
  // The promise can be fulfilled once. If a command answered twice, the second set_value would
  // throw, so a double answer cannot pass unnoticed.
  struct Answer {
    bool ok = false;
    nlohmann::json value;
  };
  void resolve(std::string value_json) override {
    done_.set_value({true, nlohmann::json::parse(value_json)});
  }
  void reject(std::string value_json) override {
    done_.set_value({false, nlohmann::json::parse(value_json)});
  }
  // Can be called once per responder, as a promise gives out its future a single time.
  std::future<Answer> answer() { return done_.get_future(); }

 private:
  std::promise<Answer> done_;
};

// Sends calls straight to invoke_handler on an App that has no state yet. Whichever error comes
// back shows which step was reached first: reading the arguments or borrowing the state.
TEST(CommandStateTest, ArgumentsComeBeforeTheStateAndThreeCommandsNeverBorrowIt) {
  auto shell = std::make_shared<test_support::StubShell>();
  auto app = std::make_shared<App>(shell, build_app_context(),
                                   shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));
  // The whole table rests on this: with a state in place, the commands with valid arguments would
  // run instead of reporting that it is missing.
  ASSERT_EQ(app->state(), nullptr);
  const auto no_state = [](const std::string& command) {
    return nlohmann::json("the launcher's state is not managed yet: argument `state` of command `" + command +
                          "`");
  };
  struct Case {
    std::string command;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
  };
  // Several commands appear in pairs. install_title without an id complains about the id, and with
  // one it gets as far as the missing state. A null id for set_open_chat is valid, so that call
  // reaches the state as well, while open_external refuses the address without needing it.
  const std::vector<Case> cases = {
      {"install_title", nlohmann::json::object(), false,
       "invalid args `id` for command `install_title`: command install_title missing required key id"},
      {"install_title", {{"id", "t1"}}, false, no_state("install_title")},
      {"set_auto_update",
       {{"id", "t1"}, {"on", "yes"}},
       false,
       "invalid args `on` for command `set_auto_update`: invalid type: string \"yes\", expected a boolean"},
      {"set_auto_update", {{"id", "t1"}, {"on", true}}, false, no_state("set_auto_update")},
      {"add_friend",
       {{"gamename", "ana"}},
       false,
       "invalid args `gametag` for command `add_friend`: command add_friend missing required key gametag"},
      {"set_open_chat", {{"id", nullptr}}, false, no_state("set_open_chat")},
      {"snapshot", nlohmann::json::object(), false, no_state("snapshot")},
      {"check_for_update", nlohmann::json::object(), false, no_state("check_for_update")},
      {"open_external",
       {{"url", "ftp://example.invalid/"}},
       false,
       "refusing to open ftp://example.invalid/"},
      {"hide_window", nlohmann::json::object(), true, nullptr},
      {"quit", nlohmann::json::object(), true, nullptr},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<AnswerOnce>();
    auto answer = responder->answer();
    shell::Invoke call{c.command, c.args, responder};
    ASSERT_TRUE(invoke_handler(*app, call)) << c.command;
    // Waits for the answer, which may come after invoke_handler has returned. The handler's own
    // result says that the command name was known, not that the command succeeded.
    const auto got = answer.get();
    EXPECT_EQ(got.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(got.value, c.value) << c.command << " " << c.args;
  }
  // Set by the quit call in the table. The stub shell records the exit code, so the test process
  // goes on running.
  EXPECT_EQ(shell->exit_code, 0);
}

}  // namespace
}  // namespace vexo::app
