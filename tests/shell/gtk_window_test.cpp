// The real window under Xvfb, driven through WebKitWebDriver: the launcher runs with --automation and
// the driver's session takes over its web view. Run by ctest through with_xvfb.sh; on their own they skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/webdriver.hpp"

namespace vexo {
namespace {

using testkit::LauncherHome;
using testkit::WebDriverSession;

// A command posted through the page's bridge, as the page posts them, and its answer: {"ok":VALUE} or
// {"err":TEXT}. Its id is far above the page's own, and every other message still reaches the page.
std::string invoke_script(const std::string& command) {
  return "const done = arguments[arguments.length - 1];"
         "const bridge = window.__vexoBridge;"
         "const id = 1000000000 + Math.floor(Math.random() * 1000000);"
         "const page = bridge.onmessage;"
         "bridge.onmessage = (message) => {"
         "  const frame = typeof message === 'string' ? JSON.parse(message) : message;"
         "  if (frame.id !== id) { if (page) page(message); return; }"
         "  bridge.onmessage = page;"
         "  done('err' in frame ? { err: frame.err } : { ok: frame.ok });"
         "};"
         "bridge.post(JSON.stringify({ id, cmd: '" +
         command + "', args: {} }));";
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VEXO_TEST_DISPLAY");
    if (!display) GTEST_SKIP() << "needs a display: ctest runs these through tests/shell/with_xvfb.sh";
    env_ = home_.environment();
    env_.push_back(shell::EnvChange::set("DISPLAY", display));
    // The page's web process runs without its sandbox in the test container.
    env_.push_back(shell::EnvChange::set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"));
    env_.push_back(shell::EnvChange::set("LIBGL_ALWAYS_SOFTWARE", "1"));
    driver_.emplace(env_, VEXO_LAUNCHER_EXE, std::vector<std::string>{"--automation"});
    // The page is ready once its script has taken the bridge's messages.
    wait_for_page();
  }

  void wait_for_page() {
    for (int i = 0; i < 600; ++i) {
      auto ready = driver_->post(
          "/execute/sync",
          {{"script",
            "return document.readyState === 'complete' && !!window.__vexoBridge?.onmessage || null;"},
           {"args", nlohmann::json::array()}});
      if (!ready.is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the page never took the bridge";
  }

  nlohmann::json invoke(const std::string& command) { return driver_->execute_async(invoke_script(command)); }

  // The window's visibility once it has settled at `visible`, or as it last was: commands and
  // hand-overs reach the window from other threads, after their callers have gone on.
  bool settles_visible(bool visible) {
    for (int i = 0; i < 400; ++i) {
      if (invoke("plugin:window|is_visible") == nlohmann::json{{"ok", visible}}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  LauncherHome home_;
  std::vector<shell::EnvChange> env_;
  std::optional<WebDriverSession> driver_;
};

TEST_F(GtkWindowTest, ThePageComesFromTheLaunchersOwnSchemeAndTheSnapshotAnswersThroughTheBridge) {
  EXPECT_EQ(driver_->current_url(), "vexo://localhost/index.html");
  EXPECT_EQ(driver_->get("/title"), "Vexo Games");
  auto snapshot = invoke("snapshot");
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  EXPECT_EQ(snapshot["ok"]["launcher"]["version"], "26.815.83");
  EXPECT_EQ(snapshot["ok"]["account"]["status"], "signed_out");
  // A name that is no command gets the shell's answer.
  EXPECT_EQ(invoke("no_such_command"), (nlohmann::json{{"err", "Command no_such_command not found"}}));
}

TEST_F(GtkWindowTest, TheWindowIsUndecoratedAtItsSizeAndItsScreenshotShowsThePage) {
  auto rect = driver_->get("/window/rect");
  EXPECT_EQ(rect["width"], 1180);
  EXPECT_EQ(rect["height"], 740);
  EXPECT_EQ(invoke("plugin:window|is_decorated"), (nlohmann::json{{"ok", false}}));

  const std::string png = driver_->screenshot_png();
  ASSERT_GT(png.size(), 24u);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1180u);
  EXPECT_EQ(be32(20), 740u);
  // Kept beside the test program for a look.
  std::ofstream("gtk_window.png", std::ios::binary) << png;
}

TEST_F(GtkWindowTest, APageFetchToAnyHostIsBlockedByThePolicy) {
  vexo::testing::FakeService service;
  service.on("GET", "/ping", vexo::testing::Reply::json(200, "{}"));
  for (const std::string& url : {service.url("/ping"), std::string("https://content.vexo.example/x.json")}) {
    SCOPED_TRACE(url);
    auto result = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "let violated = null;"
        "document.addEventListener('securitypolicyviolation', (e) => { violated = e.effectiveDirective; });"
        "fetch('" +
        url +
        "').then(() => done({ loaded: true }), (e) => setTimeout(() => done({ blocked: String(e), violated "
        "}), "
        "50));");
    EXPECT_FALSE(result.contains("loaded")) << result.dump();
    EXPECT_EQ(result["violated"], "connect-src") << result.dump();
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GtkWindowTest, ShellCommandsOutsideThePermissionsAreRefusedAndTheTitleBarsRun) {
  for (const char* command : {"plugin:window|hide", "plugin:window|set_size", "plugin:updater|check",
                              "plugin:window|show", "plugin:webview|create_webview_window"}) {
    SCOPED_TRACE(command);
    auto result = invoke(command);
    ASSERT_TRUE(result.contains("err")) << result.dump();
    EXPECT_NE(result["err"].get<std::string>().find("not allowed"), std::string::npos) << result.dump();
  }
  auto visible = invoke("plugin:window|is_visible");
  EXPECT_EQ(visible, (nlohmann::json{{"ok", true}})) << "a refused hide hid the window";
  EXPECT_EQ(invoke("plugin:window|minimize"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("plugin:window|is_maximized"), (nlohmann::json{{"ok", false}}));
}

TEST_F(GtkWindowTest, TheCloseButtonHidesTheWindowToTheTrayAndASecondLaunchBringsItBack) {
  // The title bar's close button calls hide_window.
  EXPECT_EQ(invoke("hide_window"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(settles_visible(false));

  // A later launch hands over and ends; the running one shows its window again.
  auto second = testkit::Launcher::run_to_end(home_, {}, env_);
  EXPECT_TRUE(second.success()) << second.text();
  EXPECT_TRUE(settles_visible(true));
  // A close request with close_to_tray on (the default): hidden again, the launcher keeps running.
  EXPECT_EQ(invoke("plugin:window|close"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("plugin:window|is_visible"), (nlohmann::json{{"ok", false}}));
  EXPECT_EQ(invoke("snapshot")["ok"]["launcher"]["version"], "26.815.83");
}

TEST_F(GtkWindowTest, TheSchemeServesThePageWithThePolicyAndAnUnknownPathIsNotFound) {
  auto result = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.all(['/index.html', '/no/such/file.js', '/assets/../secret'].map((p) => fetch(p).then("
      "(r) => ({ status: r.status, type: r.headers.get('content-type'), "
      "csp: r.headers.get('content-security-policy') }))))"
      ".then(done, (e) => done(String(e)));");
  ASSERT_TRUE(result.is_array()) << result.dump();
  EXPECT_EQ(result[0]["status"], 200);
  EXPECT_EQ(result[0]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(result[0]["csp"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "blob: https://content.vexo.example https://avatars.vexo.example; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'");
  EXPECT_EQ(result[1]["status"], 404);
  EXPECT_EQ(result[2]["status"], 404);
}

}  // namespace
}  // namespace vexo
