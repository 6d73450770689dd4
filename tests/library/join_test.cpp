/*
 * Checks the rule that turns a friend's party into something to launch, then the launch itself.
 * party_to_join is tried against plain state objects and either answers with a title and a join
 * target or throws. join_friend is run on the friends state held by the rig, where the launch
 * checks can still refuse the title, and the target reaches the game as its last argument.
 */
#include "library/join.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/library/game_rig.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::library {
namespace {

using testkit::GameRig;

// Without a party the activity stays unset too; the case of an activity with no party has to add
// one itself.
social::Friend nova(std::optional<social::Party> party, std::string title = "t1") {
  social::Friend f;
  f.id = "f1";
  f.gamename = "Nova";
  f.online = true;
  f.title = std::move(title);
  if (party) {
    f.activity.emplace();
    f.activity->party = std::move(party);
  }
  return f;
}

social::Party party(std::string join, std::vector<std::string> actions) {
  social::Party p;
  p.id = "party-1";
  p.size = 2;
  p.max = 4;
  p.join = std::move(join);
  p.actions = std::move(actions);
  return p;
}

TEST(PartyRules, WhoCanBeJoined) {
  struct Case {
    std::string name;
    std::function<void(social::FriendsState&)> setup;
    std::string result;  // "title join" or the error
  };
  // The friend is copied into the setup, which replaces the whole list with that one entry.
  auto with = [](social::Friend f) { return [f](social::FriendsState& s) { s.friends = {f}; }; };
  // The id and the action are matched exactly, so F1 and Join both fail, and being offline does
  // not matter. The party is judged before the title: with neither, the party error is the one
  // reported.
  const std::vector<Case> cases = {
      {"nobody with that id", [](social::FriendsState&) {}, "they are not on your friends list"},
      {"only in a pending request",
       [](social::FriendsState& s) {
         social::Request r;
         r.id = "r1";
         r.person.id = "f1";
         s.incoming = {r};
       },
       "they are not on your friends list"},
      {"an id that differs in case", with([] {
         auto f = nova(party("j", {"join"}));
         f.id = "F1";
         return f;
       }()),
       "they are not on your friends list"},
      {"no activity", with(nova(std::nullopt)), "Nova is not in a party you can join"},
      {"an activity without a party", with([] {
         auto f = nova(std::nullopt);
         f.activity.emplace().state = "in a match";
         return f;
       }()),
       "Nova is not in a party you can join"},
      {"no join target", with(nova(party("", {"join"}))), "Nova is not in a party you can join"},
      {"no actions", with(nova(party("lobby-1", {}))), "Nova is not in a party you can join"},
      {"Join with a capital", with(nova(party("lobby-1", {"Join"}))), "Nova is not in a party you can join"},
      {"no activity and no title", with(nova(std::nullopt, "")), "Nova is not in a party you can join"},
      {"joinable but in no game", with(nova(party("lobby-1", {"join"}), "")), "Nova is not in a game"},
      {"join after another action", with(nova(party("lobby-1", {"spectate", "join"}))), "t1 lobby-1"},
      {"offline with a joinable party", with([] {
         auto f = nova(party("lobby-1", {"join"}));
         f.online = false;
         return f;
       }()),
       "t1 lobby-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    social::FriendsState state;
    c.setup(state);
    std::string result;
    try {
      auto found = party_to_join(state, "f1");
      result = found.title + " " + found.join;
    } catch (const Error& e) {
      result = e.text();
    }
    EXPECT_EQ(result, c.result);
  }
}

class JoinFriend : public ::testing::Test {
 protected:
  // Takes the lock without waiting and uses the result unchecked, so call it only while no task
  // holds the friends state.
  void befriend(social::Friend f) {
    (**rig.social->friends_state.try_write()).friends.push_back(std::move(f));
  }
  std::uint32_t join() { return rig.run(join_friend(rig.parts, *rig.social, "f1")); }

  GameRig rig;
};

TEST_F(JoinFriend, StartsTheFriendsTitleWithTheJoinTargetLast) {
  rig.install_game("t1", {"--mode", "coop"});
  // The target holds a space and text shaped like another launcher argument; it must reach the
  // game as one argument, not be split.
  befriend(nova(party("lobby 1 --launcher-secret=x", {"spectate", "join"})));
  const auto pid = join();
  const auto report = rig.report("t1");
  EXPECT_EQ(report["pid"], pid);
  EXPECT_EQ(
      report["argv"],
      nlohmann::json({(rig.game_dir("t1") / "game").string(), "--mode", "coop", "--", "--launcher-port=47123",
                      "--launcher-secret=" + testkit::game_secret, "--join=lobby 1 --launcher-secret=x"}));
  EXPECT_EQ(rig.playing_title(), "t1");
}

TEST_F(JoinFriend, TheLaunchChecksApplyToTheFriendsTitle) {
  rig.put_view("t5", TitleStatus::NotInstalled);
  // The party itself can be joined, so the refusal comes from t5's status.
  befriend(nova(party("lobby-1", {"join"}), "t5"));
  EXPECT_EQ(testkit::error_text([&] { join(); }), "t5 is not installed");
  EXPECT_TRUE(rig.game_events().empty());
}

TEST_F(JoinFriend, TheGameAlreadyRunningIsNotStartedAgain) {
  rig.install_game("t1");
  rig.play("t1");
  befriend(nova(party("lobby-1", {"join"})));
  EXPECT_EQ(testkit::error_text([&] { join(); }), "t1 is already running");
  EXPECT_EQ(rig.game_events().size(), 1u);
}

TEST_F(JoinFriend, AJoinTargetWithANulByteIsRefused) {
  rig.install_game("t1");
  // The length 8 is needed: without it the string would end at the NUL as plain lobby. Program
  // arguments end at a NUL as well, so a game could see only that part of the target.
  befriend(nova(party(std::string("lobby\0-x", 8), {"join"})));
  EXPECT_EQ(testkit::error_text([&] { join(); }), "the party's join target holds a NUL byte");
  EXPECT_TRUE(rig.running_ids().empty());
}

}  // namespace
}  // namespace vexo::library
