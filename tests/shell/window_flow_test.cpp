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
  explicit DevService(const LauncherHome& home) : log_(home.root() / "devservice.log") {
    std::filesystem::create_directory(home.root() / "demo");
    process_ = shell::Process::spawn(shell::SpawnOptions{
        .program = "/bin/sh",
        .args = {"-c", "exec \"$0\" \"$@\" >\"$VEXO_DEVSERVICE_LOG\" 2>&1", VEXO_DEVSERVICE_EXE, "--port",
                 "0", "--approve-after", "200", "--demo-root", (home.root() / "demo").string()},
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
  void SetUp() override {
    const char* display = std::getenv("VEXO_TEST_DISPLAY");
    if (!display) GTEST_SKIP() << "needs a display: ctest runs this through tests/shell/with_xvfb.sh";
    if (!on_path("WebKitWebDriver"))
      GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/deps installs it)";
    service_.emplace(home_);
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
    driver_.emplace(env, VEXO_LAUNCHER_EXE, std::vector<std::string>{"--automation"});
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

  LauncherHome home_;
  std::optional<DevService> service_;
  std::optional<testkit::FakeOpener> opener_;
  std::optional<WebDriverSession> driver_;
  pid_t game_pid_ = -1;
};

TEST_F(WindowFlowTest, SignInInstallAndPlayThroughThePage) {
  // Signing in: the browser choice opens the service's page in the player's browser (the stand-in
  // opener here); the development service approves on its own.
  click("//button[.//span[normalize-space(.)='Sign in with a browser']]");
  const auto opened = opener_->next_call();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(service_->url())) << opened[0];

  // Signed in: the friends panel shows the player, and All games holds the library of three.
  wait_for("//aside[contains(@class,'friends')]//span[contains(@class,'me-name')]");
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

}  // namespace
}  // namespace vexo
