// The tray icon as build_tray describes it to the shell, in this process.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/window_and_tray.hpp"
#include "tests/app/stub_shell.hpp"

namespace vexo::app {
namespace {

// One line per menu entry: "item <id> <text> enabled|disabled [accelerator]" or "separator".
std::vector<std::string> menu_lines(const shell::TraySpec& tray) {
  std::vector<std::string> lines;
  for (const auto& entry : tray.menu) {
    if (entry.kind == shell::TrayMenuEntry::Kind::separator) {
      lines.push_back("separator");
      continue;
    }
    std::string line = "item " + entry.id + " " + entry.text + (entry.enabled ? " enabled" : " disabled");
    if (entry.accelerator) line += " " + *entry.accelerator;
    lines.push_back(line);
  }
  return lines;
}

TEST(TrayTest, DescribesTheLauncherIconItsMenuAndItsHandlers) {
  for (const std::optional<shell::Icon>& icon :
       {std::optional<shell::Icon>(), std::optional(shell::Icon{1, 1, std::string("\x10\x20\x30\xff", 4)})}) {
    SCOPED_TRACE(icon ? "with a window icon" : "without a window icon");
    auto shell = std::make_shared<test_support::StubShell>();
    AppContext context = build_app_context();
    context.default_window_icon = icon;
    auto app = std::make_shared<App>(shell, std::move(context),
                                     shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));

    build_tray(app);

    ASSERT_TRUE(shell->tray);
    const shell::TraySpec& tray = *shell->tray;
    EXPECT_EQ(tray.id, "launcher");
    EXPECT_EQ(tray.tooltip, "Vexo Games");
    EXPECT_EQ(menu_lines(tray), (std::vector<std::string>{"item open Open Vexo Games enabled", "separator",
                                                          "item quit Quit enabled"}));
    EXPECT_FALSE(tray.menu_on_left_click);
    ASSERT_EQ(tray.icon.has_value(), icon.has_value());
    if (icon) {
      EXPECT_EQ(tray.icon->rgba, icon->rgba);
    }

    // The handlers are the launcher's: an unknown item does nothing, "quit" ends with exit code 0.
    ASSERT_TRUE(tray.on_menu_event);
    ASSERT_TRUE(tray.on_icon_event);
    tray.on_menu_event("settings");
    EXPECT_EQ(shell->exit_code, std::nullopt);
    tray.on_menu_event("quit");
    EXPECT_EQ(shell->exit_code, 0);
  }
}

}  // namespace
}  // namespace vexo::app
