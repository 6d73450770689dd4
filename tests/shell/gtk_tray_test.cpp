// The tray on a desktop without a notification-area host: the indicator falls back to a status icon of
// its own, which looks for the icon's folder on the icon theme's search path. Run by ctest through
// with_xvfb.sh; on its own it skips.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/gtk/tray.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::shell::gtk {
namespace {

int times_on_icon_theme_path(const std::string& dir) {
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
  int times = 0;
  for (gint i = 0; i < count; ++i) times += dir == paths[i];
  g_strfreev(paths);
  return times;
}

void run_main_loop_for(std::chrono::milliseconds span) {
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
}

TEST(GtkTrayTest, WithoutAHostTheFallbackIconFindsItsFolderOnTheThemePathOnce) {
  const char* display = std::getenv("VEXO_TEST_DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display: ctest runs this through tests/shell/with_xvfb.sh";

  // The runtime folder is reached through a link: the indicator compares folders as text, so the
  // folder on the path must be the resolved one the indicator was given.
  testkit::TempDir temp;
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directory(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "link").c_str());
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (root / "no-bus").c_str());
  test_support::ScopedEnv x_display("DISPLAY", display);
  // No accessibility bridge: it would look for a bus of its own.
  test_support::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_EQ(std::string(g_get_user_runtime_dir()), (root / "link").string())
      << "something in this process read the runtime folder before the test";

  const std::string folder = (root / "real" / ("vexo-launcher-tray-" + std::to_string(getpid()))).string();
  // Each round's indicator goes through the fallback; before the folder was put on the path first, the
  // fallback's search read past the end of the path list and crashed in some of them.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TraySpec spec;
    spec.id = "vexo-tray-test";
    spec.tooltip = "Vexo Games";
    spec.icon = Icon{2, 2, std::string(16, '\x7f')};
    spec.menu = {TrayMenuEntry::item("show", "Open Vexo Games"), TrayMenuEntry::separator(),
                 TrayMenuEntry::item("quit", "Quit")};
    {
      Tray tray(spec);
      EXPECT_TRUE(std::filesystem::exists(folder + "/vexo-launcher-vexo-tray-test.png"));
      EXPECT_EQ(times_on_icon_theme_path(folder), 1);
      run_main_loop_for(std::chrono::milliseconds(750));
      EXPECT_EQ(times_on_icon_theme_path(folder), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

}  // namespace
}  // namespace vexo::shell::gtk
