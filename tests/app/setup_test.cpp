// Setup in this process, on a shell whose tray cannot be made: the one failure that comes after the
// local API's lockfile exists.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "content/content_sources.hpp"
#include "support/async/task.hpp"
#include "support/http/client.hpp"
#include "tests/app/stub_shell.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::app {
namespace {

// Each test points the XDG folders and TMPDIR at a temporary home, builds an App on a stub shell
// and runs setup on it, then reads the finished parts straight from app->state(). The environment
// has to be in place before setup, because the lockfile's path follows from it. The guards are
// declared after the temporary folder, so they are undone before it goes. One test makes the tray
// fail; the other sends a request through four of the clients to a loopback service.
TEST(SetupTest, ATrayThatCannotBeMadeFailsSetupAndTakesTheLockfileAway) {
  testkit::TempDir home;
  shell::test_support::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  shell::test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  shell::test_support::ScopedEnv tmp("TMPDIR", home.path().c_str());
  // With no runtime folder in the environment the lockfile goes under TMPDIR, which is home
  // itself. That is why the path expected at the end has no folder between home and vexo-launcher.
  shell::test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto shell = std::make_shared<test_support::StubShell>(test_support::StubShell::Tray::refused);
  auto app = std::make_shared<App>(shell, build_app_context(),
                                   shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));

  // The inner catch checks the text and throws again. Without the second throw, EXPECT_THROW would
  // see no exception and fail even on the right message.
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

// The four clients that setup builds: each sends the launcher's User-Agent and carries its own limits.
TEST(SetupTest, BuildsFourClientsWithTheLaunchersUserAgentAndTheirLimits) {
  testkit::TempDir home;
  shell::test_support::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  shell::test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  shell::test_support::ScopedEnv tmp("TMPDIR", home.path().c_str());
  shell::test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto shell = std::make_shared<test_support::StubShell>();
  auto app = std::make_shared<App>(shell, build_app_context(),
                                   shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));
  setup(app);
  auto state = app->state();
  ASSERT_NE(state, nullptr);

  using std::chrono::seconds;
  // A nullopt limit expects the option to be unset, which is not the same as zero.
  struct Case {
    const char* name;
    std::shared_ptr<http::Client> client;
    std::optional<http::Millis> timeout;
    std::optional<http::Millis> connect_timeout;
  };
  const Case cases[] = {
      {"account", state->account->client, seconds(15), std::nullopt},
      {"content", state->library->content->client, std::nullopt, seconds(15)},
      {"platform", state->platform->client, seconds(10), std::nullopt},
      {"friends", state->social->client, seconds(15), std::nullopt},
  };
  vexo::testkit::FakeService service;
  service.on("GET", "/ping", vexo::testkit::Reply::text(200, "pong"));
  // Holds addresses, so two parts sharing one client would leave three entries instead of four.
  std::set<const http::Client*> distinct;
  for (const auto& c : cases) {
    ASSERT_NE(c.client, nullptr) << c.name;
    distinct.insert(c.client.get());
    EXPECT_EQ(c.client->options().timeout, c.timeout) << c.name;
    EXPECT_EQ(c.client->options().connect_timeout, c.connect_timeout) << c.name;

    // Forgets the previous client's request, so the count of one below belongs to this client
    // alone.
    service.clear_requests();
    auto reply = async::block_on(app->runtime().executor(),
                                 c.client->request(http::ClientRequest::get(service.url("/ping"))));
    EXPECT_EQ(reply.body, "pong") << c.name;
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].header("User-Agent"), "vexo-launcher/26.815.83") << c.name;
  }
  EXPECT_EQ(distinct.size(), 4u) << "the parts share a client";
  on_exit(*app);
}

}  // namespace
}  // namespace vexo::app
