/*
 * Checks the order in which Shell::run() calls the backend's steps and the caller's handlers, and
 * the code it returns. The fake backend and the handlers append to one shared list, so a single
 * comparison shows how the two interleave. No window or event loop is involved.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace vexo::shell {
namespace {

using Steps = std::vector<std::string>;

// A backend that only records which of its steps run() took, and when.
class RecordingShell final : public Shell {
 public:
  // The list is held by reference and belongs to the test, so it must outlive the shell and the
  // handlers.
  RecordingShell(Steps& steps, int code) : steps(steps), code_(code) {}

  Steps& steps;

  void post(std::function<void()>) override {}
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  void create_tray(TraySpec) override {}
  void exit(int) override {}

 protected:
  void send_to_page(std::string_view, const std::string&) override {}
  void open_start_windows() override { steps.push_back("open windows"); }
  void run_loop() override { steps.push_back("loop"); }
  void tear_down() override { steps.push_back("tear down"); }
  // Recorded as a step too, because the code must be asked for last, after the tear-down.
  int returned_code() override {
    steps.push_back("code");
    return code_;
  }

 private:
  int code_;
};

// Setup notes itself before it throws, so a failed setup still appears in the list. The lambdas
// keep a reference to `steps`, not a copy.
Handlers recording_handlers(Steps& steps, bool setup_fails) {
  Handlers handlers;
  handlers.setup = [&steps, setup_fails] {
    steps.push_back("setup");
    if (setup_fails) throw Error("disk full").with_context("read the settings");
  };
  handlers.exit = [&steps] { steps.push_back("exit handler"); };
  handlers.shut_down = [&steps] { steps.push_back("shut down"); };
  return handlers;
}

TEST(ShellRun, TakesEachStepInOrderAndReturnsTheBackendsCode) {
  Steps steps;
  RecordingShell shell(steps, 7);

  // The 7 can come only from returned_code(), so run() must pass it on.
  EXPECT_EQ(shell.run(recording_handlers(shell.steps, false)), 7);
  EXPECT_EQ(shell.steps,
            (Steps{"open windows", "setup", "loop", "exit handler", "shut down", "tear down", "code"}));
}

// A failing setup ends run() with 1 and the error on stderr: no loop, no exit handler, no tear-down,
// and the shut-down handler still runs.
TEST(ShellRun, AFailingSetupEndsWithOneAndItsErrorOnStderr) {
  Steps steps;
  RecordingShell shell(steps, 7);

  ::testing::internal::CaptureStderr();
  const int code = shell.run(recording_handlers(shell.steps, true));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 1);
  // Context added to an error stands before its cause: "read the settings" and then "disk full".
  EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: read the settings: disk full\n");
  EXPECT_EQ(shell.steps, (Steps{"open windows", "setup", "shut down"}));
}

TEST(ShellRun, RunsWithoutSetupOrExitHandlers) {
  Steps steps;
  RecordingShell shell(steps, 0);
  // No handler is set here, the shut-down one included, so run() must skip the unset ones and
  // still take the backend's steps.
  EXPECT_EQ(shell.run(Handlers{}), 0);
  EXPECT_EQ(shell.steps, (Steps{"open windows", "loop", "tear down", "code"}));
}

}  // namespace
}  // namespace vexo::shell
