/*
 * Runs the friends requests against a scripted service and checks three things: what was sent,
 * what became of the shared friends state, and what was published to the page. A fetch replaces
 * the three lists and publishes once. Accept, decline and add post their change first and then
 * fetch; when the change fails, the fetch is skipped. Sending a message touches neither state nor
 * page. The fixture signs a player in and gives the service a default listing, which single tests
 * override by registering the same route again.
 */
#include "social/social_client.hpp"
#include "social/social_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/social/social_rig.hpp"

namespace vexo::social {
namespace {

using test_support::friend_with_id;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::SocialRig;

// Mixes the two forms a record may take: objects with named members, and arrays that fill the
// fields by position. The outgoing entry ["r2",["p3","Lee"]] is a request with id r2 from a person
// with id p3 and gamename Lee.
const std::string listing_body = R"({"friends":[{"id":"f1","gamename":"Zed","online":true}],)"
                                 R"("incoming":[{"id":"r1","person":{"id":"p2","gamename":"Kim"}}],)"
                                 R"("outgoing":[["r2",["p3","Lee"]]]})";

class SocialClientTest : public ::testing::Test {
 protected:
  SocialClientTest() {
    rig_.sign_in();
    rig_.service.on("GET", "/v1/friends", Reply::json(200, listing_body));
  }

  // What the page and the games keep between refreshes.
  void keep_gateway_state() {
    auto state = rig_.social->friends_state.try_write().value();
    state->connected = true;
    state->unread["f1"] = 2;
    state->conversations.push_back(ChatMessage{"m1", "f1", "me", "hi", "t"});
    // The listing does not contain this friend, so a fetch that appended instead of replacing
    // would leave it visible.
    state->friends.push_back(friend_with_id("old"));
  }

  std::vector<std::string> friend_ids() {
    std::vector<std::string> ids;
    for (const auto& f : rig_.state().friends) ids.push_back(f.id);
    return ids;
  }

  SocialRig rig_;
};

// Starts from a state that already holds gateway data, to separate what a listing owns (friends,
// incoming, outgoing) from what it must leave alone (connected, unread, conversations).
TEST_F(SocialClientTest, FetchReplacesTheThreeListsAndPublishes) {
  keep_gateway_state();
  rig_.run(fetch_friends(*rig_.social));

  auto requests = rig_.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/friends");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer st-1");
  EXPECT_EQ(requests[0].body, "");

  FriendsState state = rig_.state();
  EXPECT_EQ(friend_ids(), std::vector<std::string>{"f1"});
  EXPECT_TRUE(state.friends[0].online);
  ASSERT_EQ(state.incoming.size(), 1u);
  EXPECT_EQ(state.incoming[0].person.gamename, "Kim");
  ASSERT_EQ(state.outgoing.size(), 1u);
  // The array form gave two of the four fields; the fields after the last element read as empty
  // texts.
  EXPECT_EQ(state.outgoing[0].person, (Person{"p3", "Lee", "", ""}));
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.unread.at("f1"), 2u);
  EXPECT_EQ(state.conversations.size(), 1u);

  auto events = rig_.friends_events();
  ASSERT_EQ(events.size(), 1u);
  std::string expected;
  write_friends_json(state, expected);
  // The event is the page form of the whole state after the fetch, not just of the lists that
  // changed.
  EXPECT_EQ(events[0], expected);
}

// The first fetch fills the requests, so that the second has something to empty. A list missing
// from the reply means an empty list, not an unchanged one.
TEST_F(SocialClientTest, AListingWithOnlyFriendsEmptiesTheRequests) {
  rig_.run(fetch_friends(*rig_.social));
  rig_.service.on("GET", "/v1/friends", Reply::json(200, R"({"friends":[]})"));
  rig_.run(fetch_friends(*rig_.social));
  FriendsState state = rig_.state();
  EXPECT_TRUE(state.friends.empty());
  EXPECT_TRUE(state.incoming.empty());
  EXPECT_TRUE(state.outgoing.empty());
}

TEST_F(SocialClientTest, RepliesThatFailLeaveTheListsAndPublishNothing) {
  struct Case {
    Reply reply;
    std::string error;  // exact, or the beginning when it ends in ": "
  };
  // A reply that breaks off gives the same error as an empty or blank one; the part that did
  // arrive is not decoded.
  Reply cut_off = Reply::json(200, listing_body);
  cut_off.close_after = 10;
  Reply redirect = Reply::redirect(302, "/elsewhere");
  // A failing status answers with the "message" of its body, which may also be the first element
  // of an array. When the message is empty, null, given twice or not JSON at all, the answer is
  // the bare status: 401 with two messages gives "HTTP 401". A 200 that is not a valid listing
  // gives a decode error instead.
  const std::vector<Case> cases = {
      {Reply::json(200, ""), "an empty reply was not expected here: "},
      {Reply::text(200, " \n\t "), "an empty reply was not expected here: "},
      {cut_off, "an empty reply was not expected here: "},
      {Reply::json(404, R"({"message":"no such player"})"), "no such player"},
      {Reply::json(404, R"(["no such player"])"), "no such player"},
      {Reply::json(409, R"({"message":""})"), "HTTP 409"},
      {Reply::json(500, R"({"message":null})"), "HTTP 500"},
      {Reply::json(401, R"({"message":"a","message":"b"})"), "HTTP 401"},
      {Reply::text(502, "<html><body>Bad gateway</body></html>"), "HTTP 502"},
      {Reply::json(503, ""), "HTTP 503"},
      {Reply::text(200, "nope"), "decode the reply: "},
      {Reply::json(200, R"({"friends":null})"), "decode the reply: "},
      {Reply::json(200, R"({"friends":[],"friends":[]})"), "decode the reply: "},
      {Reply::json(200, R"({"friends":[{"id":"f","online":"yes"}]})"), "decode the reply: "},
      {Reply::json(200, R"({"friends":[]} x)"), "decode the reply: "},
  };
  keep_gateway_state();
  const FriendsState before = rig_.state();
  for (const auto& c : cases) {
    rig_.service.on("GET", "/v1/friends", c.reply);
    rig_.service.on("GET", "/elsewhere", Reply::json(200, "5"));
    std::string error = rig_.failure_of(fetch_friends(*rig_.social));
    if (c.error.ends_with(": ")) {
      // The size check demands some detail after the fixed beginning, so an error that stops at
      // the colon fails.
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // Compared after each reply, because a listing that fails halfway must not leave some of the
    // lists replaced.
    EXPECT_EQ(rig_.state(), before) << c.error;
  }
  // The redirect is followed, and its target's reply is read by the same rule.
  rig_.service.on("GET", "/v1/friends", redirect);
  // The target answers 5, which is valid JSON but no listing, so the decode error comes from the
  // redirect's target.
  EXPECT_TRUE(rig_.failure_of(fetch_friends(*rig_.social)).starts_with("decode the reply: "));
  EXPECT_TRUE(rig_.friends_events().empty());
}

// The content of a good reply does not matter for these two calls: no body, a repeated key, a body
// that breaks off and null all count as done. The next test shows the limit, a 200 whose text is
// not JSON.
TEST_F(SocialClientTest, AcceptAndDeclinePostAnEmptyObjectThenRefresh) {
  Reply cut_off = Reply::json(200, R"({"ok":true,"padding":"....................."})");
  cut_off.close_after = 4;
  struct Case {
    std::string route;
    Reply reply;
    bool accept;
  };
  const std::vector<Case> cases = {
      {"/v1/friends/requests/r%201/accept", Reply::json(204, ""), true},
      {"/v1/friends/requests/r%201/accept", Reply::json(200, R"({"a":1,"a":2})"), true},
      {"/v1/friends/requests/r%201/accept", cut_off, true},
      {"/v1/friends/requests/r%201/decline", Reply::json(200, "null"), false},
  };
  for (const auto& c : cases) {
    // Requests pile up in the service, so they are cleared to let index 0 be this case's POST and
    // index 1 its refresh.
    rig_.service.clear_requests();
    rig_.service.on("POST", c.route, c.reply);
    if (c.accept) {
      // The space in the id must arrive as %20 inside one path segment, as the routes above
      // expect.
      rig_.run(post_request_accept(*rig_.social, "r 1"));
    } else {
      rig_.run(post_request_decline(*rig_.social, "r 1"));
    }
    auto requests = rig_.service.requests();
    ASSERT_EQ(requests.size(), 2u) << c.route;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.route);
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer st-1");
    EXPECT_EQ(requests[1].target, "/v1/friends");
  }
  EXPECT_EQ(friend_ids(), std::vector<std::string>{"f1"});
  // Events are not cleared between the cases, so one refresh for each of the four cases adds up to
  // four.
  EXPECT_EQ(rig_.friends_events().size(), cases.size());
}

TEST_F(SocialClientTest, AFailedChangeIsNotRefreshed) {
  rig_.service.on("POST", "/v1/friends/requests/r1/accept", Reply::text(200, "accepted"));
  EXPECT_TRUE(rig_.failure_of(post_request_accept(*rig_.social, "r1")).starts_with("decode the reply: "));
  rig_.service.on("POST", "/v1/friends/requests/r1/decline", Reply::json(404, R"({"message":"gone"})"));
  EXPECT_EQ(rig_.failure_of(post_request_decline(*rig_.social, "r1")), "gone");
  // This reply has a person but no "accepted", and that alone must make it unreadable.
  rig_.service.on("POST", "/v1/friends", Reply::json(200, R"({"person":{"id":"p9"}})"));
  EXPECT_TRUE(rig_.failure_of(post_friend_add(*rig_.social, "Ana", "1")).starts_with("decode the reply: "));
  // The add and the listing share one route and differ by method, so a refresh would show up here
  // as a second request.
  EXPECT_TRUE(rig_.requests_to("/v1/friends").size() == 1u);  // the add itself, no GET
  EXPECT_EQ(rig_.requests_to("/v1/friends")[0].method, "POST");
  EXPECT_TRUE(rig_.friends_events().empty());
}

// The names go out untrimmed: the outer spaces stay and the quotes are merely escaped for JSON.
// The reply's person comes in array form and must read the same as an object.
TEST_F(SocialClientTest, AddSendsTheNamesAsGivenAndRefreshes) {
  rig_.service.on("POST", "/v1/friends",
                  Reply::json(201, R"({"accepted":false,"person":["p9","Ana","0001","https://a/p.png"]})"));
  Added added = rig_.run(post_friend_add(*rig_.social, " Ana \"A\" ", "0001"));
  EXPECT_FALSE(added.accepted);
  EXPECT_EQ(added.person, (Person{"p9", "Ana", "0001", "https://a/p.png"}));
  auto posts = rig_.service.requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"gamename":" Ana \"A\" ","gametag":"0001"})");
  EXPECT_EQ(posts[1].method, "GET");
  EXPECT_EQ(rig_.friends_events().size(), 1u);

  // The service made the add, but the refresh fails: its error is the answer.
  rig_.service.on("GET", "/v1/friends", Reply::json(500, ""));
  EXPECT_EQ(rig_.failure_of(post_friend_add(*rig_.social, "Ana", "0001")), "HTTP 500");
}

// The returned message is the service's record, not an echo of the argument: its body is "x"
// although another text was sent. The unknown member "extra" is ignored. The message is not added
// to the conversations.
TEST_F(SocialClientTest, AWhisperIsSentAndChangesNothing) {
  keep_gateway_state();
  const FriendsState before = rig_.state();
  rig_.service.on_prefix("POST", "/v1/friends/",
                         Reply::json(200, R"({"message":{"id":"m9","from_id":"me","to_id":"a/b?c",)"
                                          R"("body":"x","sent_at":"2026-01-01T00:00:00Z"},"extra":1})"));
  ChatMessage sent = rig_.run(post_message(*rig_.social, "a/b?c", "line\n\"quoted\""));
  EXPECT_EQ(sent, (ChatMessage{"m9", "me", "a/b?c", "x", "2026-01-01T00:00:00Z"}));
  auto requests = rig_.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The slash and the question mark are encoded, so the id stays one segment and cannot begin a
  // deeper path or a query.
  EXPECT_EQ(requests[0].target, "/v1/friends/a%2Fb%3Fc/messages");
  // Both sides are compared as parsed JSON, so the way the newline and quotes are escaped does not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"body", "line\n\"quoted\""}}));
  EXPECT_EQ(rig_.state(), before);
  EXPECT_TRUE(rig_.friends_events().empty());

  rig_.service.on_prefix("POST", "/v1/friends/", Reply::json(200, R"({"sent":true})"));
  EXPECT_TRUE(rig_.failure_of(post_message(*rig_.social, "f1", "x")).starts_with("decode the reply: "));
}

// An empty id would leave a hole in the path, and dot segments are removed when a URL is
// normalised: /v1/friends/../messages would become /v1/messages, another route. Percent encoding
// cannot help, since dots are unreserved characters, so these ids must fail before a request is
// made.
TEST_F(SocialClientTest, IdsThatCannotBeOneSegmentAreRefusedBeforeSending) {
  for (std::string id : {"", ".", ".."}) {
    EXPECT_FALSE(rig_.failure_of(post_message(*rig_.social, id, "x")).empty()) << id;
    EXPECT_FALSE(rig_.failure_of(post_request_accept(*rig_.social, id)).empty()) << id;
    EXPECT_FALSE(rig_.failure_of(post_request_decline(*rig_.social, id)).empty()) << id;
  }
  EXPECT_EQ(rig_.service.request_count(), 0u);
  // Three dots have no special meaning in a path and pass unchanged.
  EXPECT_EQ(social_route("/v1/friends/", "...", "/messages"), "/v1/friends/.../messages");
  // The encoding works on UTF-8 bytes: ü is the two bytes C3 BC, the tilde is unreserved and
  // stays, and the percent sign itself becomes %25.
  EXPECT_EQ(social_route("/v1/friends/", "ü~%"), "/v1/friends/%C3%BC~%25");
}

TEST_F(SocialClientTest, NothingIsSentWhileNobodyIsSignedIn) {
  rig_.sign_out();
  EXPECT_EQ(rig_.failure_of(access_token(*rig_.social)), "sign in first");
  EXPECT_EQ(rig_.failure_of(fetch_friends(*rig_.social)), "sign in first");
  EXPECT_EQ(rig_.failure_of(post_friend_add(*rig_.social, "a", "b")), "sign in first");
  EXPECT_EQ(rig_.failure_of(post_request_accept(*rig_.social, "r1")), "sign in first");
  EXPECT_EQ(rig_.failure_of(post_request_decline(*rig_.social, "r1")), "sign in first");
  EXPECT_EQ(rig_.failure_of(post_message(*rig_.social, "f1", "x")), "sign in first");
  EXPECT_EQ(rig_.failure_of(delete_social(*rig_.social, "/v1/friends/f1")), "sign in first");
  EXPECT_EQ(rig_.failure_of(get_json<Conversation>(*rig_.social, "/v1/friends/f1/messages")),
            "sign in first");
  // One count at the end covers all the calls above, since nothing clears the requests in between.
  EXPECT_EQ(rig_.service.request_count(), 0u);
}

// The second sign-in changes the token between two calls on the same Social, so a token remembered
// from the first call would show in the second request.
TEST_F(SocialClientTest, EachCallReadsTheTokenAnew) {
  rig_.run(fetch_friends(*rig_.social));
  rig_.sign_in("me", "st-renewed");
  rig_.service.on("DELETE", "/v1/friends/f1", Reply::json(204, ""));
  rig_.run(delete_social(*rig_.social, "/v1/friends/f1"));
  auto requests = rig_.service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer st-renewed");
  EXPECT_EQ(rig_.run(access_token(*rig_.social)), "st-renewed");
}

TEST_F(SocialClientTest, TheClientsOwnErrorWhenNoReplyComes) {
  // Shares the rig's account, so the call gets past the sign-in check and fails at connecting,
  // provided nothing listens on that local port. The error must then come from the HTTP client,
  // not from a status or from decoding.
  auto dead = std::make_shared<Social>(*rig_.handle, rig_.client, rig_.social->config, rig_.account,
                                       "http://127.0.0.1:1");
  std::string error = rig_.failure_of(fetch_friends(*dead));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(error.starts_with("decode the reply"));
  EXPECT_FALSE(error.starts_with("HTTP "));
}

// A refresh asked for by one player whose reply arrives after that player signed out (and another
// signed in) must not put the earlier player's lists into the state.
TEST_F(SocialClientTest, ALateListingForAnEarlierPlayerIsDropped) {
  // The service keeps the reply back while this is false, which lets the test change the player
  // between request and reply.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  Reply held = Reply::json(200, listing_body);
  held.hold = hold;
  rig_.service.on("GET", "/v1/friends", held);

  // The first pass leaves nobody signed in and the second signs in someone else, so asking merely
  // whether a player is signed in would not be enough to drop the listing.
  for (bool other_player : {false, true}) {
    // Counted before the fetch starts: its request may arrive before the next line runs.
    const auto asked = rig_.service.request_count() + 1;
    auto pending = rig_.loop.start_pending(fetch_friends(*rig_.social));
    // Once the request has arrived, the fetch has already used the first player's token; signing
    // out any earlier could end it with "sign in first" instead.
    rig_.service.wait_for_requests(asked);
    rig_.sign_out();
    rig_.loop.run(reset_social(*rig_.social));
    if (other_player) rig_.sign_in("someone-else", "st-2");
    // Counted after the reset, so an event from the reset itself is not blamed on the late
    // listing.
    const auto events = rig_.friends_events().size();
    hold->store(true);
    rig_.loop.pump_until([&] { return pending->finished; });
    pending->get();
    EXPECT_EQ(rig_.state(), FriendsState{}) << other_player;
    EXPECT_EQ(rig_.friends_events().size(), events) << other_player;
    // Without closing the hold again, the second pass would get its reply at once and test
    // nothing.
    hold->store(false);
    rig_.sign_in();
  }
}

}  // namespace
}  // namespace vexo::social
