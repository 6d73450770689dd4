// A shell for tests that run the core in this process: no windows and no loop; it keeps the tray it
// was given, or refuses to make one, and the exit code it was asked for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"

namespace vexo::app::test_support {

class StubShell final : public shell::Shell {
 public:
  enum class Tray { kept, refused };

  explicit StubShell(Tray tray = Tray::kept) : refuse_tray_(tray == Tray::refused) {}

  void post(std::function<void()>) override {}
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  void create_tray(shell::TraySpec spec) override {
    if (refuse_tray_) throw std::runtime_error("no notification area");
    tray = std::move(spec);
  }
  void exit(int code) override { exit_code = code; }

  std::optional<shell::TraySpec> tray;
  std::optional<int> exit_code;

 protected:
  void send_to_page(std::string_view, const std::string&) override {}
  void open_start_windows() override {}
  void run_loop() override {}
  int returned_code() override { return exit_code.value_or(0); }

 private:
  bool refuse_tray_;
};

}  // namespace vexo::app::test_support
