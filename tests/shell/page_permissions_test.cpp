/*
 * Checks the decision whether a page may call a plugin command, which depends on the exact command
 * string, the window label and a flag for the page. A table of granted and refused names samples
 * the list behind plugin_command_allowed(), and its total is pinned by a count. The last test
 * covers telling plugin commands from others by name and the text of a refusal.
 */
#include "shell/page_permissions.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

TEST(PagePermissionsTest, TheTableHoldsTheDefaultSetsAndTheTitleBarsWindowCommandsOnly) {
  // A command added to or dropped from the list changes this count, even when no case below names
  // it.
  EXPECT_EQ(allowed_plugin_command_count(), 97u);
  struct Case {
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|unminimize", true},
      {"plugin:window|close", true},
      {"plugin:event|listen", true},
      {"plugin:app|version", true},
      {"plugin:tray|set_tooltip", true},
      {"plugin:window|hide", false},
      {"plugin:window|show", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|set_size", false},
      {"plugin:window|maximize", false},
      {"plugin:window|unmaximize", false},
      {"plugin:window|center", false},
      {"plugin:window|create", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:app|app_hide", false},
      {"plugin:app|app_show", false},
      {"plugin:updater|check", false},
      {"plugin:updater|download_and_install", false},
      {"plugin:autostart|enable", false},
      {"plugin:window|minimize ", false},
      {"plugin:Window|minimize", false},
      {"window|minimize", false},
      {"", false},
  };
  // The label and flag stay at their granted values, so the name alone decides. A trailing space,
  // a capital W or a lost prefix must each refuse: names match exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(plugin_command_allowed(c.command, "main", true), c.allowed) << c.command;
  }
}

// The second and third calls change one argument of the granted call each.
TEST(PagePermissionsTest, OnlyWindowMainAndTheLaunchersOwnPagesAreGrantedAnything) {
  EXPECT_TRUE(plugin_command_allowed("plugin:window|minimize", "main", true));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|minimize", "other", true));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|minimize", "main", false));
}

TEST(PagePermissionsTest, ShellCommandsAreTheOnesNamedPlugin) {
  EXPECT_TRUE(is_plugin_command("plugin:window|hide"));
  EXPECT_FALSE(is_plugin_command("hide_window"));
  EXPECT_FALSE(is_plugin_command("snapshot"));
  EXPECT_EQ(plugin_command_refused("plugin:window|hide"),
            "plugin:window|hide not allowed: the launcher's permissions do not grant it to this page");
}

}  // namespace
}  // namespace vexo::shell
