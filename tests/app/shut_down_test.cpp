// The application's end in this process: a transfer still waiting for its server ends with the
// client's shut-down, and then nothing of the tasks or the state is left holding a part.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "support/async/task.hpp"
#include "support/http/client.hpp"
#include "tests/app/stub_shell.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::app {
namespace {

boost::asio::awaitable<void> ask(std::shared_ptr<http::Client> client, std::string url) {
  co_await client->request(http::ClientRequest::get(std::move(url)));
}

TEST(AppShutDown, EndsTheTransfersInFlightThenDropsTheTasksAndTheState) {
  testkit::TempDir home;
  shell::test_support::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  shell::test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  shell::test_support::ScopedEnv tmp("TMPDIR", home.path().c_str());
  shell::test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  // Made first, so it outlives the App: the transfer below waits for it.
  vexo::testkit::FakeService service;
  vexo::testkit::Reply never = vexo::testkit::Reply::text(200, "never");
  never.head_delay = std::chrono::milliseconds(60'000);
  service.on("GET", "/never", never);
  auto shell = std::make_shared<test_support::StubShell>();
  auto app = std::make_shared<App>(shell, build_app_context(),
                                   shell::Autostart::for_user("games.vexo.launcher", "Vexo", "/bin/true"));
  setup(app);
  std::weak_ptr<http::Client> client = app->state()->update_client;
  std::weak_ptr<library::Library> library = app->state()->library;
  async::spawn(app->runtime().executor(), ask(client.lock(), service.url("/never")), "ask");
  service.wait_for_requests(1);
  ASSERT_EQ(client.lock()->in_flight(), 1u);

  on_exit(*app);
  app->shut_down();

  EXPECT_TRUE(app->has_ended());
  EXPECT_EQ(app->state(), nullptr);
  // The waiting task held the client; the refresh at start and the state held the library.
  EXPECT_TRUE(client.expired());
  EXPECT_TRUE(library.expired());
  app->shut_down();
}

}  // namespace
}  // namespace vexo::app
