// Setup in this process, on a shell whose tray cannot be made: the one failure that comes after the
// local API's lockfile exists.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "tests/app/stub_shell.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::app {
namespace {

TEST(SetupTest, ATrayThatCannotBeMadeFailsSetupAndTakesTheLockfileAway) {
  testkit::TempDir home;
  shell::testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  shell::testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  shell::testing::ScopedEnv tmp("TMPDIR", home.path().c_str());
  auto shell = std::make_shared<testing::StubShell>(testing::StubShell::Tray::refused);
  auto app = std::make_shared<App>(shell, build_app_context(),
                                   shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));

  EXPECT_THROW(
      {
        try {
          setup(app);
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "no notification area");
          throw;
        }
      },
      std::exception);
  // The state was handed over before the tray was asked for; its lockfile is gone all the same.
  ASSERT_NE(app->state(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(app->state()->local_api->lockfile));
  EXPECT_EQ(app->state()->local_api->lockfile, home / "vexo-launcher/launcher.json");
}

}  // namespace
}  // namespace vexo::app
