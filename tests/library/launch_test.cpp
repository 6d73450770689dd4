/*
 * Starts games through GameRig and looks at both outcomes. A refusal must leave no running game,
 * event, start line in the log or hidden window; a start is judged by the report the game gives of
 * its arguments, folder, environment and descriptors. Titles, settings and environment have to be
 * in place before rig.play, which throws the refusal or returns the pid. The last test needs no
 * process and calls game_command_line directly.
 */
#include "library/launch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "library/install_job.hpp"
#include "support/log.hpp"
#include "tests/library/game_rig.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::library {
namespace {

using testkit::game_port;
using testkit::game_secret;
using testkit::GameRig;

// What a game gets after its own arguments when there is no join target. The port is written out
// here while the log check uses game_port, so the two have to change together.
const std::vector<std::string> launcher_args = {"--", "--launcher-port=47123",
                                                "--launcher-secret=" + game_secret};

std::vector<std::string> with_launcher_args(std::vector<std::string> args) {
  args.insert(args.end(), launcher_args.begin(), launcher_args.end());
  return args;
}

bool has_entry(const nlohmann::json& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// The order of the checks is part of the contract, since it decides which message a player sees
// when several apply. The first two cases ask for t9, which is in no library: were the lookup done
// first, both would answer that t9 is not in the library.
TEST(LaunchChecks, EachRefusalInItsOrderChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(GameRig&)> setup;
    std::string id;
    // A function of the rig, because one message holds the program's full path, which differs with
    // each rig's folder.
    std::function<std::string(GameRig&)> expected;
  };
  auto text = [](std::string t) { return [t](GameRig&) { return t; }; };
  const std::vector<Case> cases = {
      {"signed out, even for an unknown title",
       [](GameRig& r) {
         r.install_game("t1");
         (*r.account->state.try_write())->session_token.reset();
       },
       "t9", text("sign in before starting a game")},
      {"a job runs, before the library lookup",
       [](GameRig& r) {
         r.run(r.library->with_jobs([](JobTable& jobs) { add_job(jobs, "t9", async::CancelFlag()); }));
       },
       "t9", text("t9 is still installing")},
      {"not in the library", [](GameRig& r) { r.install_game("t1"); }, "T1",
       text("T1 is not in the library")},
      {"broken, though its files are there",
       [](GameRig& r) { r.install_game("t1", {}, "bin/game", TitleStatus::Broken); }, "t1",
       text("t1 did not verify; repair it first")},
      {"no install record", [](GameRig& r) { r.put_view("t1", TitleStatus::NotInstalled); }, "t1",
       text("t1 is not installed")},
      {"an unreadable install record",
       [](GameRig& r) {
         // A record that does not parse gives the same answer as no record at all.
         r.install_game("t1");
         fs::write_atomic(r.install_dir("t1") / ".vexo/installed.json", "{not json");
       },
       "t1", text("t1 is not installed")},
      {"no executable named", [](GameRig& r) { r.install_game("t1", {}, ""); }, "t1",
       text("the installed release of t1 does not say what to run")},
      {"an executable outside the folder",
       [](GameRig& r) {
         // The files are in place, so the path alone is refused: bin goes one level down, the
         // first .. comes back to the install folder and the second leaves it.
         r.install_game("t1");
         auto manifest = GameRig::release("1.0.0");
         manifest.executable = "bin/../../escape";
         r.install("t1", manifest);
       },
       "t1", text("the manifest names bin/../../escape, which is outside the install directory")},
      {"an executable deleted after the install",
       [](GameRig& r) {
         r.install_game("t1");
         std::filesystem::remove(r.game_dir("t1") / "game");
       },
       "t1", text("bin/game is missing; verify the install")},
      {"an argument with a NUL byte", [](GameRig& r) { r.install_game("t1", {std::string("a\0b", 3)}); },
       "t1", text("the installed release of t1 has an argument with a NUL byte")},
      {"a program the system will not start",
       [](GameRig& r) {
         // The file exists, so the check for a missing program passes; without an execute bit it
         // is the system that refuses, and its reason ends the message.
         r.install_game("t1");
         std::filesystem::permissions(r.game_dir("t1") / "game", std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write);
       },
       "t1",
       [](GameRig& r) { return "start " + (r.game_dir("t1") / "game").string() + ": Permission denied"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so that no sign-out, job or broken record carries over to the
    // next.
    GameRig rig;
    log::Capture logs;
    c.setup(rig);
    EXPECT_EQ(testkit::error_text([&] { rig.play(c.id); }), c.expected(rig));
    // This holds for the last case too, which fails as late as the system's own start: whatever
    // was claimed for the title by then must be given back.
    EXPECT_TRUE(rig.running_ids().empty());
    EXPECT_TRUE(rig.game_events().empty());
    EXPECT_TRUE(logs.find("started the game").empty());
    EXPECT_EQ(rig.hides, 0);
    EXPECT_EQ(rig.playing_title(), std::nullopt);
  }
}

TEST(LaunchChecks, ASecondPlayOfARunningTitleStartsNothing) {
  GameRig rig;
  rig.install_game("t1");
  const auto pid = rig.play("t1");
  EXPECT_EQ(testkit::error_text([&] { rig.play("t1"); }), "t1 is already running");
  EXPECT_EQ(rig.game_events().size(), 1u);
  // A second process would have reported a pid of its own.
  EXPECT_EQ(rig.report("t1")["pid"], pid);
  EXPECT_EQ((**rig.runner->games.try_lock()).at("t1").pid, pid);
}

// Both launches are under way before either is waited for, so a title has to be claimed before its
// process is up. Which of the two wins is left open.
TEST(LaunchChecks, TwoPlaysAtOnceStartOneProcess) {
  GameRig rig;
  rig.install_game("t1");
  auto first = rig.content_rig.start(launch_game(rig.parts, "t1", std::nullopt));
  auto second = rig.content_rig.start(launch_game(rig.parts, "t1", std::nullopt));
  rig.content_rig.pump_until([&] { return first->finished && second->finished; });
  const bool first_won = !first->failure;
  auto& loser = first_won ? second : first;
  // On two bools, != is true when just one of them holds.
  EXPECT_NE(!first->failure, !second->failure) << "exactly one starts";
  EXPECT_EQ(testkit::error_text([&] { loser->get(); }), "t1 is already running");
  const auto pid = first_won ? *first->result : *second->result;
  EXPECT_EQ(rig.running_ids(), std::vector<std::string>{"t1"});
  EXPECT_EQ(rig.game_events().size(), 1u);
  EXPECT_EQ(rig.report("t1")["pid"], pid);
}

TEST(LaunchChecks, AnOlderInstalledReleaseStillStarts) {
  GameRig rig;
  rig.install_game("t1", {}, "bin/game", TitleStatus::UpdateAvailable);
  EXPECT_GT(rig.play("t1"), 0u);
}

class GameStart : public ::testing::Test {
 protected:
  GameRig rig;
  log::Capture logs;
};

TEST_F(GameStart, TheGameGetsItsArgumentsFolderEnvironmentAndNoLauncherDescriptor) {
  shell::test_support::ScopedEnv session("VEXO_SESSION_URL", "http://127.0.0.1:9/session");
  shell::test_support::ScopedEnv kept("VEXO_TEST_KEPT", "kept value");
  // A descriptor the launcher holds without close-on-exec must not reach the game either.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are expected in the game, so a leaked one could be told apart only above
  // them.
  ASSERT_GT(leaked, 2);
  // The space and the empty string show that arguments are passed on one by one, neither split nor
  // dropped.
  rig.install_game("t1", {"--fullscreen", "two words", ""});

  // The extra descriptor stays open until play returns, so it is there to inherit when the process
  // starts.
  const auto pid = rig.play("t1");
  ::close(leaked);

  const auto report = rig.report("t1");
  const auto program = (rig.game_dir("t1") / "game").string();
  EXPECT_EQ(report["argv"], nlohmann::json(with_launcher_args({program, "--fullscreen", "two words", ""})));
  // The working folder is the one that holds the program, here bin, and not the install folder
  // above it.
  EXPECT_EQ(report["cwd"], rig.game_dir("t1").string());
  EXPECT_EQ(report["fds"], nlohmann::json({0, 1, 2}));
  // The pid play returns is that of the game itself, not of a helper in between.
  EXPECT_EQ(report["pid"], pid);
  EXPECT_TRUE(has_entry(report["env"], "VEXO_TEST_KEPT=kept value"));
  for (const auto& entry : report["env"])
    EXPECT_FALSE(entry.get<std::string>().starts_with("VEXO_SESSION_URL=")) << entry;

  const auto started = logs.find("started the game", log::target::runner);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].level, log::Level::Info);
  EXPECT_EQ(started[0].field("title"), "t1");
  EXPECT_EQ(started[0].field("pid"), std::to_string(pid));
  EXPECT_EQ(started[0].field("port"), std::to_string(game_port));
  // The secret is on the game's command line, so logging the arguments would give it away.
  for (const auto& event : logs.events())
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(game_secret), std::string::npos);
}

// A manifest may write its path with backslashes; it must lead to the same program and working
// folder as bin/game.
TEST_F(GameStart, ReleaseWithoutArgumentsAndBackslashedProgramPath) {
  rig.install_game("t1", {}, "bin\\game");
  rig.play("t1");
  const auto report = rig.report("t1");
  EXPECT_EQ(report["argv"], nlohmann::json(with_launcher_args({(rig.game_dir("t1") / "game").string()})));
  EXPECT_EQ(report["cwd"], rig.game_dir("t1").string());
}

TEST_F(GameStart, TheGameEventGoesOutBeforeTheAnswerAndTheTitleIsPlayed) {
  rig.install_game("t1");
  (**rig.social->own_activity.try_write()).state = "in the menu";
  const auto pid = rig.play("t1");
  // Every "game" event so far was sent before play answered.
  EXPECT_EQ(rig.game_events(), std::vector<nlohmann::json>{nlohmann::json(
                                   {{"title", "t1"}, {"running", true}, {"pid", pid}, {"linked", 2}})});
  // Comparing parsed JSON ignores the order of keys, so the raw text is checked as well.
  EXPECT_EQ(rig.handle->payloads("game")[0],
            R"({"title":"t1","running":true,"pid":)" + std::to_string(pid) + R"(,"linked":2})");
  EXPECT_EQ(rig.playing_title(), "t1");
  // The activity set before the play is back to its default: what was said in the menu does not
  // carry over into the game.
  EXPECT_EQ(**rig.social->own_activity.try_read(), social::Activity{});
}

// The setting changes between two plays on one rig, so it must be read at each play. The second
// play needs another title, as t1 still runs and would be refused.
TEST_F(GameStart, TheWindowIsHiddenOnlyWithHideOnPlay) {
  rig.install_game("t1");
  rig.install_game("t2");
  rig.play("t1");
  EXPECT_EQ(rig.hides, 0);
  rig.set_config([](config::Config& c) { c.hide_on_play = true; });
  rig.play("t2");
  EXPECT_EQ(rig.hides, 1);
}

TEST_F(GameStart, AFailingHideDoesNotFailThePlay) {
  rig.install_game("t1");
  rig.set_config([](config::Config& c) { c.hide_on_play = true; });
  // By the time the window is hidden the game runs, so an error here must not turn a started game
  // into a failed play.
  rig.parts.hide_main_window = [] { throw Error("no window"); };
  EXPECT_GT(rig.play("t1"), 0u);
  EXPECT_EQ(rig.running_ids(), std::vector<std::string>{"t1"});
}

// The order is the game's arguments, the separator, port, secret and then the join target, which
// stays one argument despite its space and is left out when there is none.
TEST(GameCommandLine, OrderAndRefusals) {
  EXPECT_EQ(
      game_command_line("t1", {"a", "b"}, 1, "s", std::string("p x")),
      (std::vector<std::string>{"a", "b", "--", "--launcher-port=1", "--launcher-secret=s", "--join=p x"}));
  EXPECT_EQ(game_command_line("t1", {}, 65535, "s", std::nullopt),
            (std::vector<std::string>{"--", "--launcher-port=65535", "--launcher-secret=s"}));
  // The length is given because a plain literal would end at the NUL. So would a process argument:
  // the game would see just s, hence a refusal instead of a cut value.
  EXPECT_EQ(testkit::error_text([] { game_command_line("t1", {}, 1, std::string("s\0t", 3), std::nullopt); }),
            "the local API's secret holds a NUL byte");
  EXPECT_EQ(testkit::error_text([] { game_command_line("t1", {}, 1, "s", std::string("p\0--x", 5)); }),
            "the party's join target holds a NUL byte");
}

}  // namespace
}  // namespace vexo::library
