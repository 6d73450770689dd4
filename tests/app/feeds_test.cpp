// The platform feeds through the real launcher against the loopback fake service: the notices the
// page asks for, and the player counts the poller keeps for the "presence" event and the snapshot.
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"

#include <gtest/gtest.h>

namespace vexo::testkit {
namespace {

using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;

// The player that the fake service knows for the stored session. These tests need it to reach the
// signed-in state and do not check its fields.
const nlohmann::json player = {{"id", "p1"},
                               {"vexo_uuid", "u-1"},
                               {"gamename", "Nova"},
                               {"gametag", "0042"},
                               {"game_id", "g-1"},
                               {"avatar_url", ""},
                               {"roles", nlohmann::json::array()},
                               {"level", 1},
                               {"xp", 0},
                               {"xp_into_level", 0},
                               {"xp_for_next_level", 10}};

// Every test has its own fake service and home directory. The launchers are local to the tests and
// so end before the two members they depend on.
class FeedsTest : public ::testing::Test {
 protected:
  FakeService service_;
  LauncherHome home_;

  // A launcher whose stored session the start-up restore renews, so the player is signed in.
  Launcher start_signed_in() {
    // The session has to be stored before the launcher starts, because it is the start-up restore
    // that picks it up.
    store_session(home_, service_, player, "st-feeds");
    service_.on("POST", "/v1/auth/logout", vexo::testkit::Reply::json(200, "{}"));
    auto launcher = start();
    // The restore runs on after the start has returned. Without this wait a test could ask for
    // notices too early, while there is no token to send with them.
    wait_until([&] { return launcher.call("snapshot").value["account"]["status"] == "signed_in"; });
    return launcher;
  }
  // The environment variable points the launcher at the loopback service. Replies a test wants
  // from the first request on must be registered before this call.
  Launcher start() {
    return Launcher::start(home_, {shell::EnvChange::set("VEXO_SESSION_URL", service_.base_url())});
  }

  // Keeps the order in which the service lists its requests. The tests rely on that when they
  // compare the first request with the second.
  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
};

TEST_F(FeedsTest, NoticesAnswerTheServicesFeedInThePagesForm) {
  // The reply leaves out some fields and has others the page does not know, to test the conversion
  // in both directions.
  service_.on("GET", "/v1/notices",
              vexo::testkit::Reply::json(
                  200, R"({"statuses":[{"state":"down","title_id":"t1","region":"eu"}],)"
                       R"("notices":[{"id":"n1","title":"Patch","level":"warning","from":null,"pin":1}]})"));
  auto launcher = start();
  auto reply = launcher.call("notices");
  ASSERT_TRUE(reply.ok) << reply.value;
  // Compared as text to fix the key order as well. Missing strings become empty, missing times
  // become null, and the unknown "region" and "pin" are dropped.
  EXPECT_EQ(reply.text,
            R"({"notices":[{"id":"n1","title":"Patch","body":"","title_id":"","level":"warning","from":null,)"
            R"("until":null,"created_at":null}],)"
            R"("statuses":[{"title_id":"t1","state":"down","message":"","updated_at":null}]})");

  // Whatever goes wrong, the page gets the empty feed, never an error.
  for (const vexo::testkit::Reply& bad :
       {vexo::testkit::Reply::json(401, "{}"), vexo::testkit::Reply::json(200, R"({"notices":null})")}) {
    // Registering the path again replaces the earlier reply, so one launcher can be taken through
    // the good answer, a refusal and a null list.
    service_.on("GET", "/v1/notices", bad);
    reply = launcher.call("notices");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.text, R"({"notices":[],"statuses":[]})");
  }
  const auto asked = requests_to("/v1/notices");
  // One request for the good reply and one for each bad one: nothing is answered from an earlier
  // result, and a failure is not tried again.
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& request : asked) EXPECT_EQ(request.header("Authorization"), std::nullopt);
  // The page cannot see the failure, so the launcher's output is the place where it leaves a
  // trace.
  EXPECT_NE(launcher.out().find("no notices"), std::string::npos);
}

// Asks twice, before and after a logout, and compares the headers: the first request carries the
// stored token and the second has none.
TEST_F(FeedsTest, NoticesCarryTheSessionOfTheSignedInPlayer) {
  service_.on("GET", "/v1/notices", vexo::testkit::Reply::json(200, "{}"));
  auto launcher = start_signed_in();
  auto reply = launcher.call("notices");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.text, R"({"notices":[],"statuses":[]})");
  ASSERT_EQ(launcher.call("logout").text, "null");
  reply = launcher.call("notices");
  ASSERT_TRUE(reply.ok) << reply.value;

  const auto asked = requests_to("/v1/notices");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer st-feeds");
  EXPECT_EQ(asked[1].header("Authorization"), std::nullopt);
}

// The counts belong to the launcher and not to the account, so signing out must leave them in the
// snapshot.
TEST_F(FeedsTest, TheCountsGoOutAsPresenceAndStayInTheSnapshotAfterASignOut) {
  service_.on("GET", "/v1/presence",
              vexo::testkit::Reply::json(200, R"({"playing":{"t2":1,"t1":3},"online":7})"));
  auto launcher = start_signed_in();
  const nlohmann::json counts = {{"playing", {{"t1", 3}, {"t2", 1}}}, {"online", 7}};
  EXPECT_EQ(launcher.next_event("presence"), counts);
  auto snapshot = launcher.call("snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.value;
  // Checked in the raw text because comparing parsed objects ignores the order. The service sent
  // t2 first, and the snapshot lists t1 before t2.
  EXPECT_NE(snapshot.text.find(R"("presence":{"playing":{"t1":3,"t2":1},"online":7},)"), std::string::npos)
      << snapshot.text;

  ASSERT_EQ(launcher.call("logout").text, "null");
  snapshot = launcher.call("snapshot");
  EXPECT_EQ(snapshot.value["account"]["status"], "signed_out");
  EXPECT_EQ(snapshot.value["presence"], counts);

  // The poller's first fetch came at start, without the player's token.
  const auto asked = requests_to("/v1/presence");
  // The number of polls depends on timing, so no exact count is expected. At least one is
  // required, or the loop below would check nothing.
  ASSERT_FALSE(asked.empty());
  for (const auto& request : asked) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace vexo::testkit
