// The friends and chat commands through the real launcher, signed in from a stored session, with
// the service's social routes played by the loopback fake.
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
using ServiceReply = vexo::testkit::Reply;

// The fixture starts a launcher with or without a stored session and waits until the account has
// settled. The tests then call bridge commands and check the command's answer, the request that
// reached the service, and the friends event and snapshot the page gets. Several checks count
// requests to GET /v1/friends. They rely on the start making none of its own, so each one counted
// comes from a command.
const nlohmann::json me = {{"id", "me"}, {"gamename", "Nova"}, {"gametag", "0042"}};
// What the service sends, with many fields left out: there is no outgoing list, no avatar_url and
// no gametag for Kim.
const std::string listing = R"({"friends":[{"id":"f1","gamename":"Zed","gametag":"0001","online":true}],)"
                            R"("incoming":[{"id":"r1","person":{"id":"p2","gamename":"Kim"},"sent":"s"}]})";
// What the page must get for that listing: absent texts become empty strings and absent lists
// become empty lists. Compared as text it also fixes the order of the keys; compared after
// parsing, the order does not matter.
const std::string listed_friends =
    R"({"connected":false,"friends":[{"id":"f1","gamename":"Zed","gametag":"0001","avatar_url":"",)"
    R"("game_id":"","since":"","online":true,"title":""}],"incoming":[{"id":"r1","person":{"id":"p2",)"
    R"("gamename":"Kim","gametag":"","avatar_url":""},"sent":"s"}],"outgoing":[],"unread":{},)"
    R"("conversations":[]})";

class SocialCommandsLauncherTest : public ::testing::Test {
 protected:
  Launcher start(bool stored_session = true) {
    // Has to come before the launcher starts, since the stored session is restored during the
    // start.
    if (stored_session) store_session(home_, service_, me);
    service_.on("POST", "/v1/auth/logout", ServiceReply::json(200, "{}"));
    service_.on("GET", "/v1/friends", ServiceReply::json(200, listing));
    auto launcher = Launcher::start(home_, {shell::EnvChange::set("VEXO_SESSION_URL", service_.base_url())});
    const std::string status = stored_session ? "signed_in" : "signed_out";
    // Waits for the exact end status, so a restore that is still running, or that ends the wrong
    // way, does not pass for a finished start.
    wait_until([&] { return launcher.call("snapshot").value["account"]["status"] == status; });
    return launcher;
  }

  // The method is needed besides the path: reading the lists and adding a friend share
  // /v1/friends, and reading and sending messages share a path too.
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // The command's answer; it must succeed.
  static BridgeReply ok(Launcher& launcher, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    // This has to be EXPECT and not ASSERT, because a fatal assertion returns without a value and
    // this function returns the reply.
    BridgeReply reply = launcher.call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply;
  }

  // The launcher is a local of each test, so it is gone before the service and the folders it
  // uses.
  FakeService service_;
  LauncherHome home_;
};

TEST_F(SocialCommandsLauncherTest, EachCommandReachesTheServiceAndRefreshes) {
  auto launcher = start();

  BridgeReply friends = ok(launcher, "friends");
  EXPECT_EQ(friends.text, listed_friends);
  EXPECT_EQ(launcher.next_event("friends"), nlohmann::json::parse(listed_friends));
  EXPECT_EQ(launcher.call("snapshot").value["friends"], nlohmann::json::parse(listed_friends));
  ASSERT_EQ(requests_to("GET", "/v1/friends").size(), 1u);
  EXPECT_EQ(requests_to("GET", "/v1/friends")[0].header("Authorization"), "Bearer st-1");

  service_.on("POST", "/v1/friends",
              ServiceReply::json(200, R"({"accepted":true,"person":{"id":"p5","gamename":"Ana"}})"));
  // The blanks around both names include a no-break space and an em space, so trimming only ASCII
  // blanks would not be enough. The tag stays text: as a number, 0001 would lose its zeros.
  BridgeReply added = ok(launcher, "add_friend", {{"gamename", " \u00a0Ana\t"}, {"gametag", "\u2003 0001 "}});
  EXPECT_EQ(added.text,
            R"({"accepted":true,"person":{"id":"p5","gamename":"Ana","gametag":"","avatar_url":""}})");
  ASSERT_EQ(requests_to("POST", "/v1/friends").size(), 1u);
  EXPECT_EQ(requests_to("POST", "/v1/friends")[0].body, R"({"gamename":"Ana","gametag":"0001"})");

  // An empty 204 and a 200 with an object both count as success, and the command answers null for
  // either.
  service_.on("POST", "/v1/friends/requests/r1/accept", ServiceReply::json(204, ""));
  service_.on("POST", "/v1/friends/requests/r1/decline", ServiceReply::json(200, "{}"));
  service_.on("DELETE", "/v1/friends/requests/r2", ServiceReply::json(204, ""));
  service_.on("DELETE", "/v1/friends/f1", ServiceReply::json(204, ""));
  EXPECT_EQ(ok(launcher, "accept_request", {{"id", "r1"}}).value, nullptr);
  EXPECT_EQ(ok(launcher, "decline_request", {{"id", "r1"}}).value, nullptr);
  EXPECT_EQ(ok(launcher, "withdraw_request", {{"id", "r2"}}).value, nullptr);
  EXPECT_EQ(ok(launcher, "remove_friend", {{"id", "f1"}}).value, nullptr);
  EXPECT_EQ(requests_to("POST", "/v1/friends/requests/r1/accept").size(), 1u);
  EXPECT_EQ(requests_to("POST", "/v1/friends/requests/r1/decline").size(), 1u);
  EXPECT_EQ(requests_to("DELETE", "/v1/friends/requests/r2").size(), 1u);
  EXPECT_EQ(requests_to("DELETE", "/v1/friends/f1").size(), 1u);
  // The first friends command, the add and each of the four changes refreshed the lists.
  EXPECT_EQ(requests_to("GET", "/v1/friends").size(), 6u);
  // Six refreshes sent six events, and the first was already taken after the friends command,
  // which leaves five.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(launcher.next_event("friends"), nlohmann::json::parse(listed_friends));

  service_.on("GET", "/v1/friends/f1/messages",
              ServiceReply::json(200, R"({"messages":[{"id":"m2","from_id":"f1","to_id":"me","body":"yo",)"
                                      R"("sent_at":"t2"}]})"));
  EXPECT_EQ(ok(launcher, "conversation", {{"id", "f1"}}).text,
            R"([{"id":"m2","from_id":"f1","to_id":"me","body":"yo","sent_at":"t2"}])");

  service_.on("POST", "/v1/friends/f1/messages",
              ServiceReply::json(200, R"({"message":{"id":"m3","from_id":"me","to_id":"f1","body":" hi ",)"
                                      R"("sent_at":"2026-12-16T10:00:00Z"}})"));
  // Unlike the names above, a message keeps its outer blanks, both in the request and in the
  // answer.
  EXPECT_EQ(ok(launcher, "send_message", {{"id", "f1"}, {"body", " hi "}}).text,
            R"({"id":"m3","from_id":"me","to_id":"f1","body":" hi ","sent_at":"2026-12-16T10:00:00Z"})");
  ASSERT_EQ(requests_to("POST", "/v1/friends/f1/messages").size(), 1u);
  EXPECT_EQ(requests_to("POST", "/v1/friends/f1/messages")[0].body, R"({"body":" hi "})");

  // A null id is accepted as well as a friend's. The lists show nothing unread from f1, and
  // neither call sends a read request.
  EXPECT_EQ(ok(launcher, "set_open_chat", {{"id", "f1"}}).value, nullptr);
  EXPECT_EQ(ok(launcher, "set_open_chat", {{"id", nullptr}}).value, nullptr);
  EXPECT_TRUE(requests_to("POST", "/v1/conversations/f1/read").empty());

  // Neither the whisper nor the open chat sent anything to the page.
  ok(launcher, "snapshot");
  // The snapshot call is a full round trip to the launcher, which gives an event sent by the
  // earlier commands time to reach the queue.
  for (const auto& e : launcher.queued_events()) {
    EXPECT_NE(e["event"], "chat");
    EXPECT_NE(e["event"], "friends");
  }

  // Logging out empties what the page shows.
  ok(launcher, "logout");
  EXPECT_EQ(launcher.next_event("friends"),
            nlohmann::json::parse(R"({"connected":false,"friends":[],"incoming":[],)"
                                  R"("outgoing":[],"unread":{},"conversations":[]})"));
  // The refusal comes from the launcher: the service would still answer this route with the lists.
  EXPECT_EQ(launcher.call("friends").value, "sign in first");
}

TEST_F(SocialCommandsLauncherTest, TheServicesTextsReachThePage) {
  auto launcher = start();
  // One command with the reply its route gives and the exact error text the page must then see.
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string method;
    std::string path;
    ServiceReply reply;
    std::string error;
  };
  // The service's message is shown alone, without the address or status that a failed sign-in
  // start adds. If it is empty, null or not JSON, the status stands in: a 409 with an empty
  // message gives "HTTP 409". A bare array holding one text gives that text, so ["blocked"]
  // becomes "blocked".
  const std::vector<Case> cases = {
      {"add_friend",
       {{"gamename", "Ana"}, {"gametag", "1"}},
       "POST",
       "/v1/friends",
       ServiceReply::json(404, R"({"message":"nobody is called Ana#1"})"),
       "nobody is called Ana#1"},
      {"accept_request",
       {{"id", "r1"}},
       "POST",
       "/v1/friends/requests/r1/accept",
       ServiceReply::json(409, R"({"message":""})"),
       "HTTP 409"},
      {"decline_request",
       {{"id", "r1"}},
       "POST",
       "/v1/friends/requests/r1/decline",
       ServiceReply::text(502, "<html></html>"),
       "HTTP 502"},
      {"withdraw_request",
       {{"id", "r1"}},
       "DELETE",
       "/v1/friends/requests/r1",
       ServiceReply::json(404, R"({"message":"no such request"})"),
       "no such request"},
      {"remove_friend",
       {{"id", "f1"}},
       "DELETE",
       "/v1/friends/f1",
       ServiceReply::json(500, R"({"message":null})"),
       "HTTP 500"},
      {"conversation",
       {{"id", "f1"}},
       "GET",
       "/v1/friends/f1/messages",
       ServiceReply::json(403, R"(["blocked"])"),
       "blocked"},
      {"send_message",
       {{"id", "f1"}, {"body", "x"}},
       "POST",
       "/v1/friends/f1/messages",
       ServiceReply::json(429, R"({"message":"slow down"})"),
       "slow down"},
  };
  for (const auto& c : cases) {
    service_.on(c.method, c.path, c.reply);
    BridgeReply reply = launcher.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, c.error) << c.command;
  }
  // None of the failed changes refreshed the lists.
  EXPECT_TRUE(requests_to("GET", "/v1/friends").empty());

  // A blank body is an error here even with status 200, because this command needs the lists; the
  // commands that answer null accept an empty reply.
  service_.on("GET", "/v1/friends", ServiceReply::json(200, " "));
  BridgeReply empty = launcher.call("friends");
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.value.get<std::string>().starts_with("an empty reply was not expected here: "))
      << empty.text;
}

TEST_F(SocialCommandsLauncherTest, NothingGoesOutBeforeSignIn) {
  auto launcher = start(false);
  // The commands that need the service. Their arguments are well formed, so the missing session is
  // the only reason left to refuse them.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"friends", nlohmann::json::object()}, {"add_friend", {{"gamename", "Ana"}, {"gametag", "1"}}},
      {"accept_request", {{"id", "r1"}}},    {"decline_request", {{"id", "r1"}}},
      {"withdraw_request", {{"id", "r1"}}},  {"remove_friend", {{"id", "f1"}}},
      {"conversation", {{"id", "f1"}}},      {"send_message", {{"id", "f1"}, {"body", "x"}}},
  };
  for (const auto& [command, args] : calls) {
    BridgeReply reply = launcher.call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.value, "sign in first") << command;
  }
  // Looks at paths instead of expecting no requests at all, so only calls to the friends routes
  // fail the test, whatever their method.
  for (const auto& r : service_.requests()) EXPECT_FALSE(r.path.starts_with("/v1/friends")) << r.path;
}

}  // namespace
}  // namespace vexo::testkit
