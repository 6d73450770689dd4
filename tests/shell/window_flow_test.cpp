// A player's first evening in the real window, against the development service: sign in through the
// browser, the library of three, an install with its progress, a game played and stopped, and a whisper to
// the friend who answers. Everything goes through the page's own buttons and fields, found by the texts and
// roles the screens render. Run by ctest through with_xvfb.sh; on its own it skips.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/webdriver.hpp"

namespace vexo {
namespace {

using testkit::LauncherHome;
using testkit::WebDriverSession;
using Json = nlohmann::json;

// Only a broken launcher or service takes this long for one step; polls stop at it.
constexpr auto step_limit = std::chrono::seconds(120);
constexpr auto poll_period = std::chrono::milliseconds(50);

const char* const element_key = "element-6066-11e4-a52e-4f735466cecf";

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// The development service on a free loopback port, its output kept in a file for a failed run.
class DevService {
 public:
  // `approve_after`: the milliseconds until the service approves a sign-in by itself.
  explicit DevService(const LauncherHome& home, const std::string& approve_after = "200")
      : log_(home.root() / "devservice.log") {
    std::filesystem::create_directory(home.root() / "demo");
    process_ = shell::Process::spawn(shell::SpawnOptions{
        .program = "/bin/sh",
        .args = {"-c", "exec \"$0\" \"$@\" >\"$VEXO_DEVSERVICE_LOG\" 2>&1", VEXO_DEVSERVICE_EXE, "--port",
                 "0", "--approve-after", approve_after, "--demo-root", (home.root() / "demo").string()},
        .env = {shell::EnvChange::set("VEXO_DEVSERVICE_LOG", log_.string())},
    });
    const std::string prefix = "vexo-devservice listening on ";
    const auto deadline = std::chrono::steady_clock::now() + step_limit;
    while (url_.empty()) {
      if (process_->try_wait()) throw std::runtime_error("the development service ended at start:\n" + log());
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the development service never listened:\n" + log());
      std::istringstream lines(log());
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) url_ = line.substr(prefix.size());
      }
      if (url_.empty()) std::this_thread::sleep_for(poll_period);
    }
  }
  ~DevService() {
    if (process_) {
      process_->kill(SIGTERM);
      process_->wait();
    }
  }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const std::string& url() const { return url_; }
  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path log_;
  std::optional<shell::Process> process_;
  std::string url_;
};

class WindowFlowTest : public ::testing::Test {
 protected:
  // Set by a derived fixture before SetUp.
  std::string approve_after_ = "200";

  void SetUp() override {
    const char* display = std::getenv("VEXO_TEST_DISPLAY");
    if (!display) GTEST_SKIP() << "needs a display: ctest runs this through tests/shell/with_xvfb.sh";
    if (!on_path("WebKitWebDriver"))
      GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/deps installs it)";
    service_.emplace(home_, approve_after_);
    auto env = home_.environment();
    env.push_back(shell::EnvChange::set("DISPLAY", display));
    env.push_back(shell::EnvChange::set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"));
    env.push_back(shell::EnvChange::set("LIBGL_ALWAYS_SOFTWARE", "1"));
    // With software GL on a busy machine the web view's compositor can go seconds without a frame, and
    // a CSS animation starts only at the next one: the chat dock would hold its first keyframe,
    // opacity 0, which WebDriver counts as not shown. Drawing without the compositor keeps frames coming.
    env.push_back(shell::EnvChange::set("WEBKIT_DISABLE_COMPOSITING_MODE", "1"));
    env.push_back(shell::EnvChange::set("VEXO_SESSION_URL", service_->url()));
    env.push_back(shell::EnvChange::set("VEXO_INSTALL_ROOT", (home_.root() / "games").string()));
    std::filesystem::create_directory(home_.root() / "games");
    opener_.emplace(home_);
    // The launcher whose page may show the development service's art from loopback; otherwise the
    // shipped program (cmake/window_rig.cmake).
    driver_.emplace(env, VEXO_WINDOW_RIG_EXE, std::vector<std::string>{"--automation"});
  }

  void TearDown() override {
    if (HasFailure() && service_) std::cerr << "--- development service\n" << service_->log();
    // A run that failed while the game ran leaves it running, holding the test's output open; the pid is
    // ended only while it is still the installed game.
    if (game_pid_ > 0) {
      std::ifstream cmdline("/proc/" + std::to_string(game_pid_) + "/cmdline");
      std::string command(std::istreambuf_iterator<char>(cmdline), {});
      if (command.starts_with((home_.root() / "games").string())) ::kill(game_pid_, SIGKILL);
    }
  }

  // The elements `xpath` finds now, possibly none.
  std::vector<std::string> find_all(const std::string& xpath) {
    auto found = driver_->post("/elements", {{"using", "xpath"}, {"value", xpath}});
    std::vector<std::string> ids;
    for (const auto& element : found) ids.push_back(element[element_key].get<std::string>());
    return ids;
  }

  // Polls until `holds` does; throws after the step limit, naming what never came.
  void wait_until(const std::string& what, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + step_limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never came: " + what);
      std::this_thread::sleep_for(poll_period);
    }
  }

  // The first element `xpath` finds that is shown and enabled, once there is one.
  std::string wait_for(const std::string& xpath) {
    std::string id;
    wait_until(xpath, [&] {
      for (const auto& candidate : find_all(xpath)) {
        try {
          if (driver_->get("/element/" + candidate + "/displayed") == true &&
              driver_->get("/element/" + candidate + "/enabled") == true) {
            id = candidate;
            return true;
          }
        } catch (const std::exception&) {
          // Rendered away between the search and the question: look again.
        }
      }
      return false;
    });
    return id;
  }

  void click(const std::string& xpath) { driver_->post("/element/" + wait_for(xpath) + "/click"); }

  nlohmann::json snapshot() {
    return driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "const bridge = window.__vexoBridge;"
        "const id = 1000000000 + Math.floor(Math.random() * 1000000);"
        "const page = bridge.onmessage;"
        "bridge.onmessage = (message) => {"
        "  const frame = typeof message === 'string' ? JSON.parse(message) : message;"
        "  if (frame.id !== id) { if (page) page(message); return; }"
        "  bridge.onmessage = page;"
        "  done(frame.ok ?? null);"
        "};"
        "bridge.post(JSON.stringify({ id, cmd: 'snapshot', args: {} }));");
  }

  // The launcher's own word on the title's game: its state in the snapshot, or null.
  Json game_of(const std::string& title) {
    const Json state = snapshot();
    for (const auto& game : state["games"]) {
      if (game["title"] == title) return game;
    }
    return nullptr;
  }

  // Signs in through the browser choice (the stand-in opener here); the service approves by itself.
  void sign_in_through_browser() {
    click("//button[.//span[normalize-space(.)='Sign in with a browser']]");
    const auto opened = opener_->next_call();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(service_->url())) << opened[0];
    wait_for("//aside[contains(@class,'friends')]//span[contains(@class,'me-name')]");
  }

  Json script(const std::string& body) {
    return driver_->execute_async("const done = arguments[arguments.length - 1];" + body);
  }

  // A screenshot beside the test program, for reading; never a reference.
  void keep_screenshot(const std::string& name) {
    std::ofstream("window_flow_" + name + ".png", std::ios::binary) << driver_->screenshot_png();
  }

  LauncherHome home_;
  std::optional<DevService> service_;
  std::optional<testkit::FakeOpener> opener_;
  std::optional<WebDriverSession> driver_;
  pid_t game_pid_ = -1;
};

TEST_F(WindowFlowTest, SignInInstallAndPlayThroughThePage) {
  // Signing in: the browser choice opens the service's page in the player's browser (the stand-in
  // opener here); the development service approves on its own.
  sign_in_through_browser();

  // Signed in: the friends panel shows the player, and All games holds the library of three.
  click("//nav[@aria-label='Games']//button[@aria-label='All games']");
  const std::string card = "//div[contains(@class,'grid')]/button";
  wait_until("the library of three", [&] { return find_all(card).size() == 3; });
  for (const char* name : {"Starfall", "Tidebound", "Emberkeep"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        find_all(card + "//span[contains(@class,'card-name') and normalize-space(.)='" + name + "']").size(),
        1u);
  }

  // Installing: every progress line the title page renders is kept as the page shows it.
  click(card + "[.//span[normalize-space(.)='Tidebound']]");
  wait_for("//article[contains(@class,'game')]//h2[normalize-space(.)='Tidebound']");
  driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__seenProgress = [];"
      "const keep = () => {"
      "  for (const p of document.querySelectorAll('.game .progress')) {"
      "    const line = p.querySelector('.progress-line');"
      "    const fill = p.querySelector('.progress-fill');"
      "    window.__seenProgress.push({ line: line ? line.textContent : '', width: fill ? fill.style.width : "
      "'' });"
      "  }"
      "};"
      "new MutationObserver(keep).observe(document.body, { subtree: true, childList: true, characterData: "
      "true, "
      "attributes: true });"
      "done(null);");
  click("//article[contains(@class,'game')]//button[starts-with(normalize-space(.),'Install')]");
  const std::string play = "//article[contains(@class,'game')]//button[normalize-space(.)='Play']";
  wait_for(play);
  const Json seen = driver_->execute_async("arguments[arguments.length - 1](window.__seenProgress);");
  ASSERT_FALSE(seen.empty()) << "no progress was shown while installing";
  bool counted = false;
  for (const auto& shown : seen) {
    const auto line = shown["line"].get<std::string>();
    if (line.find(" of ") != std::string::npos && shown["width"].get<std::string>().ends_with("%"))
      counted = true;
  }
  EXPECT_TRUE(counted) << seen.dump();
  EXPECT_TRUE(std::filesystem::exists(home_.root() / "games/tidebound")) << "the install is not on disk";

  // Playing: the game runs, as the launcher reports and the button says, until the player stops it.
  click(play);
  const std::string running =
      "//article[contains(@class,'game')]//button[normalize-space(.)='Running — stop']";
  wait_for(running);
  const Json game = game_of("tidebound");
  ASSERT_TRUE(game.is_object()) << snapshot()["games"].dump();
  EXPECT_EQ(game["running"], true);
  game_pid_ = static_cast<pid_t>(game["pid"].get<int>());
  EXPECT_EQ(::kill(game_pid_, 0), 0) << "the game's process is not there";
  click(running);
  wait_for(play);
  wait_until("the game's end in the launcher", [&] {
    const Json now = game_of("tidebound");
    return now.is_null() || now["running"] == false;
  });

  // Whispering: Lyra's row opens the chat dock with the conversation so far; opening it reads her unread
  // welcome, a whisper shows once in the dock, and her answer arrives there without counting as unread.
  const std::string panel = "//aside[contains(@class,'friends')]";
  const std::string conversations_tab =
      panel + "//button[@role='tab'][starts-with(@aria-label,'Conversations')]";
  wait_for(conversations_tab + "[@aria-label='Conversations (1 unread)']");
  // Searching first keeps her row in place: the other scripted friends come and go, and a group that
  // appears above her while the click is under way would take it.
  driver_->post("/element/" + wait_for(panel + "//input[@aria-label='Search friends']") + "/value",
                {{"text", "lyra"}});
  wait_until("the search for Lyra", [&] {
    return find_all(panel + "//div[contains(concat(' ', @class, ' '), ' friend ')]").size() == 1;
  });
  click(panel + "//button[contains(@class,'friend-main')][.//span[contains(@class,'friend-name') and " +
        "normalize-space(.)='Lyra#1001']]");
  const std::string dock = "//section[contains(@class,'chat-dock') and @aria-label='Chat with g-f-lyra']";
  const std::string theirs = dock + "//p[contains(@class,'bubble') and contains(@class,'theirs')]";
  const std::string mine = dock + "//p[contains(@class,'bubble') and contains(@class,'mine')]";
  wait_for(theirs + "[normalize-space(.)='Welcome! Whisper me anything.']");
  wait_for(conversations_tab + "[@aria-label='Conversations']");
  const std::string field =
      dock + "//form[contains(@class,'chat-compose')]//input[@placeholder='Message Lyra']";
  driver_->post("/element/" + wait_for(field) + "/value", {{"text", "  Good evening, Lyra  "}});
  click(dock + "//button[@type='submit' and normalize-space(.)='Send']");
  wait_for(mine + "[normalize-space(.)='Good evening, Lyra']");
  wait_for(theirs + "[normalize-space(.)='You said \"Good evening, Lyra\". Nice to hear from you!']");
  EXPECT_EQ(find_all(mine).size(), 1u) << "the whisper shows more than once";
  EXPECT_EQ(find_all(theirs).size(), 2u);
  EXPECT_EQ(driver_->get("/element/" + wait_for(field) + "/property/value"), "");
  EXPECT_EQ(find_all(conversations_tab + "[@aria-label='Conversations']").size(), 1u)
      << "an answer in the open chat counted as unread";
}

// The stage's scroll position, and whether the toast that `text` starts is the element drawn at its own
// middle (nothing above it, a dialog's backdrop included, hides it).
constexpr const char* stage_top = "done(document.querySelector('.stage').scrollTop);";
constexpr const char* toast_on_top =
    "const toast = [...document.querySelectorAll('.toast.bad')].find((t) => !t.classList.contains('gone'));"
    "if (!toast) { done(null); return; }"
    "const r = toast.getBoundingClientRect();"
    "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
    "done({ text: toast.textContent, onTop: toast.contains(hit), inside: r.top >= 0 && r.bottom <= "
    "innerHeight });";

TEST_F(WindowFlowTest, APageOpensAtItsTopAndAnErrorInSettingsIsReadWhileSettingsIsOpen) {
  sign_in_through_browser();
  const std::string nav = "//nav[@aria-label='Games']";
  click(nav + "//button[@aria-label='All games']");
  wait_until("the library of three",
             [&] { return find_all("//div[contains(@class,'grid')]/button").size() == 3; });
  keep_screenshot("all_games");

  // Scrolled down on one page, the next page opens at its top.
  click(nav + "//button[@aria-label='Home']");
  wait_for("//h2[contains(@class,'stage-section') and normalize-space(.)=\"What's new\"]");
  keep_screenshot("home");
  const Json scrolled = script(
      "const stage = document.querySelector('.stage');"
      "stage.scrollTop = stage.scrollHeight;"
      "requestAnimationFrame(() => done(stage.scrollTop));");
  ASSERT_GT(scrolled.get<double>(), 0) << "home does not scroll at this window size";
  click(nav + "//button[@aria-label='All games']");
  wait_until("All games", [&] { return find_all("//div[contains(@class,'grid')]/button").size() == 3; });
  EXPECT_EQ(script(stage_top).get<double>(), 0) << "All games opened where home was scrolled to";
  click("//div[contains(@class,'grid')]/button[.//span[normalize-space(.)='Starfall']]");
  wait_for("//article[contains(@class,'game')]");
  keep_screenshot("title_page");

  // Checking for updates fails in this build (its feed is the real service's, out of reach); the error
  // shows above the open dialog.
  click("//button[@aria-label='Settings']");
  const std::string dialog = "//div[@role='dialog' and @aria-label='Settings']";
  click(dialog + "//button[contains(@class,'modal-nav-item')][.//span[normalize-space(.)='Launcher']]");
  click(dialog + "//button[normalize-space(.)='Check for updates']");
  Json toast;
  wait_until("an error toast", [&] {
    toast = script(toast_on_top);
    return toast.is_object();
  });
  EXPECT_EQ(toast["onTop"], true) << toast.dump();
  EXPECT_EQ(toast["inside"], true) << toast.dump();
  EXPECT_FALSE(find_all(dialog).empty()) << "the dialog closed";
  keep_screenshot("settings_error");
}

TEST_F(WindowFlowTest, TheDemoTitlesShowTheirArtOnHomeAllGamesTheTitlePageAndTheRail) {
  // The art comes from the development service on loopback, which the rig's policy admits.
  const Json policy = script(
      "fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => "
      "done(String(e)));");
  ASSERT_TRUE(policy.is_string()) << policy.dump();
  ASSERT_NE(policy.get<std::string>().find("img-src 'self' data: blob: http://127.0.0.1:*;"),
            std::string::npos)
      << policy.get<std::string>();
  sign_in_through_browser();
  // Each surface's art elements: how many there are and how many show a picture that loaded (an image
  // with a width of its own behind a background picture), not the gradient and initial of a failure.
  const auto art_loaded = [&](const std::string& where, const std::vector<std::string>& surfaces) {
    Json state;
    const auto all_shown = [&] {
      state = script("done(Object.fromEntries(" + Json(surfaces).dump() +
                     ".map((selector) => {"
                     "  const all = [...document.querySelectorAll(selector)];"
                     "  const shown = all.filter((el) => {"
                     "    const image = el.querySelector(':scope > img.art-watch');"
                     "    return image !== null && image.complete && image.naturalWidth > 0 &&"
                     "      getComputedStyle(el).backgroundImage.startsWith('url(');"
                     "  });"
                     "  return [selector, { count: all.length, shown: shown.length }];"
                     "})));");
      for (const auto& counts : state)
        if (counts["count"] == 0 || counts["count"] != counts["shown"]) return false;
      return true;
    };
    try {
      wait_until("the art of " + where, all_shown);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what() << ": " << state.dump();
    }
    keep_screenshot(where);
  };
  art_loaded("home_art", {".hero", ".news-art"});
  click("//nav[@aria-label='Games']//button[@aria-label='All games']");
  wait_until("the library of three",
             [&] { return find_all("//div[contains(@class,'grid')]/button").size() == 3; });
  art_loaded("all_games_art", {".card-art"});
  EXPECT_EQ(find_all("//span[contains(@class,'card-initial')]").size(), 0u)
      << "a cover fell back to its initial";
  click("//div[contains(@class,'grid')]/button[.//span[normalize-space(.)='Tidebound']]");
  wait_for("//article[contains(@class,'game')]");
  // The rail lists the open title, with its icon.
  art_loaded("title_page_art", {".game-top", ".rail-cover"});
  const std::string open_title_in_rail =
      "//nav[@aria-label='Games']//button[@aria-label='Tidebound']//span[contains(@class,'rail-cover')]";
  EXPECT_EQ(find_all(open_title_in_rail).size(), 1u) << "the rail does not list the open title";
}

struct WindowSize {
  int width;
  int height;
};

void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class PendingSignInTest : public WindowFlowTest, public ::testing::WithParamInterface<WindowSize> {
 protected:
  void SetUp() override {
    approve_after_ = "600000";
    WindowFlowTest::SetUp();
  }
};

// At the window's first size and at its smallest, the pending sign-in scrolls, and Cancel, once brought
// into view, is inside the window with 16px to spare and is what the pointer hits.
TEST_P(PendingSignInTest, ThePendingQrViewKeepsCancelWithinReach) {
  const auto [width, height] = GetParam();
  driver_->post("/window/rect", {{"width", width}, {"height", height}});
  wait_until("the window at its size", [&] {
    const Json rect = driver_->get("/window/rect");
    return rect["width"] == width && rect["height"] == height;
  });
  click("//button[.//span[normalize-space(.)='Sign in with your phone']]");
  wait_for("//img[contains(@class,'qr')]");
  const std::string cancel =
      wait_for("//div[contains(@class,'pending')]//button[normalize-space(.)='Cancel']");
  // Measured once the view's entry movements have ended, so that none of them moves the button.
  const Json reach = script(
      "Promise.all(document.getAnimations()"
      "    .filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished))"
      "  .then(() => {"
      "    const button = [...document.querySelectorAll('.pending button')]"
      "      .find((b) => b.textContent.trim() === 'Cancel');"
      "    button.scrollIntoView({ block: 'nearest' });"
      "    requestAnimationFrame(() => {"
      "      const r = button.getBoundingClientRect();"
      "      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "      done({ window: [innerWidth, innerHeight], top: r.top, bottom: r.bottom,"
      "             across: r.left >= 0 && r.right <= innerWidth, onTop: button.contains(hit) });"
      "    });"
      "  });");
  SCOPED_TRACE(reach.dump());
  EXPECT_EQ(reach["window"], Json::array({width, height}));
  EXPECT_GE(reach["top"].get<double>(), 16 - 0.5);
  EXPECT_LE(reach["bottom"].get<double>(), height - 16 + 0.5);
  EXPECT_EQ(reach["across"], true);
  EXPECT_EQ(reach["onTop"], true);
  keep_screenshot("pending_qr_" + std::to_string(width) + "x" + std::to_string(height));
  driver_->post("/element/" + cancel + "/click");
  wait_for("//button[.//span[normalize-space(.)='Sign in with your phone']]");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, PendingSignInTest,
                         ::testing::Values(WindowSize{1180, 740}, WindowSize{940, 620}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace vexo
