/*
 * Runs the player count poller on a loop with a manual clock and checks what each fetch leaves
 * behind: the stored counts, the "presence" events and the failure line. The poller fetches at
 * once, sleeps 30 s and fetches again, so a test scripts a reply, advances the clock and waits
 * until the poller sleeps again before it looks. A good answer is stored, and sent only if it
 * differs from the stored counts. A bad one changes nothing and leaves one Debug line whose err
 * field names the step that failed.
 */
#include "platform/player_counts_poll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/player_counts.hpp"
#include "tests/platform/feed_rig.hpp"

namespace vexo::platform {
namespace {

using std::chrono::seconds;
using test_support::FeedRig;
using test_support::Reply;

// failures() finds the poller's lines by this text, so it has to follow the wording the poller
// logs.
constexpr std::string_view failed_line = "reading the player counts failed";

// Adds to the feed rig what a running poller needs: a clock to hand over, steps that end only when
// a fetch has ended, and views of the counts, events and failure lines.
class PollRig : public FeedRig {
 public:
  explicit PollRig(http::Millis timeout = http::Millis(10'000)) : FeedRig(timeout) {
    // The deleter does nothing because the clock belongs to the loop; deleting it here would
    // destroy it twice. The pointer is therefore valid only as long as the rig's loop.
    clock = std::shared_ptr<async::Clock>(&loop.clock(), [](async::Clock*) {});
  }

  std::shared_ptr<async::Clock> clock;

  // Starts the poller and waits until its first fetch has ended.
  void start() {
    // The first fetch goes out at once, so its reply must be scripted before this call.
    loop.start(poll_player_counts(platform, clock), "poll_player_counts");
    settle();
  }
  // Until the poller sleeps again: its fetch has ended.
  void settle() {
    // The poller sleeps only between fetches, so the number of sleepers is 0 while a fetch is
    // under way.
    loop.pump_until([&] { return loop.clock().sleepers() >= 1; });
  }
  // If the time is too short to wake the poller, it is still asleep and this returns without a
  // fetch. If the sleep ends, one whole fetch runs. Not for a held reply: settle() would wait for
  // a fetch that cannot end.
  void advance(async::Clock::Duration by) {
    loop.advance(by);
    settle();
  }
  // Counts from the start of the rig and is never reset, so tests compare with an earlier value or
  // count all fetches.
  std::size_t fetches() const { return requests_to("/v1/presence").size(); }

  // The first star reaches the lock guard, the second the counts. The lock must be free, which it
  // is while the poller sleeps.
  std::string stored() {
    std::string out;
    serialize_player_counts(**platform->counts.try_read(), out);
    return out;
  }
  // Also sets what the next answer is compared with, since the poller sends an event only when an
  // answer differs from the stored counts.
  void store(const PlayerCounts& counts) { **platform->counts.try_write() = counts; }
  std::vector<std::string> events() const { return handle->payloads("presence"); }
  std::vector<log::Event> failures() const { return log.find(failed_line, log::target::platform); }
};

// Every body arrives as the answer of one fetch of the running poller, after counts that differ from
// all of them were stored: a good answer is stored and sent, a bad one changes nothing and leaves
// the one line.
TEST(PlayerCountsDecoding, EachAnswerIsStoredAndSentOrChangesNothingWithTheLine) {
  struct Case {
    std::string name;
    std::string body;
    std::string stored;  // empty: the answer fails
  };
  // Counts are unsigned 32-bit integers: 4294967295 is kept and 4294967296 fails. The spelling
  // matters as well, so 1.0 and 1e2 fail although they are whole numbers, while -0 passes as 0.
  // Titles come out in byte order, which puts "B" before "a". A title given twice takes the later
  // number, but a second "online" or "playing" fails the answer.
  const std::vector<Case> cases = {
      {"online alone", R"({"online":5})", R"({"playing":{},"online":5})"},
      {"playing alone", R"({"playing":{"t1":3}})", R"({"playing":{"t1":3},"online":0})"},
      {"an empty object", "{}", R"({"playing":{},"online":0})"},
      {"titles out of byte order", R"({"playing":{"b":1,"B":2,"ab":3,"a":4,"":5},"online":9})",
       R"({"playing":{"":5,"B":2,"a":4,"ab":3,"b":1},"online":9})"},
      {"a title given twice takes its later number", R"({"playing":{"z":1,"a":2,"z":5}})",
       R"({"playing":{"a":2,"z":5},"online":0})"},
      {"the largest counts", R"({"playing":{"t":4294967295},"online":4294967295})",
       R"({"playing":{"t":4294967295},"online":4294967295})"},
      {"zero counts", R"({"playing":{"t":0},"online":0})", R"({"playing":{"t":0},"online":0})"},
      {"unknown keys skipped whatever they hold", R"({"x":{"y":[1,null]},"online":2,"x":"again"})",
       R"({"playing":{},"online":2})"},
      {"white space around the value", "\r\n\t {\"online\":1} \n", R"({"playing":{},"online":1})"},
      {"the array form", R"([{"t":1},2])", R"({"playing":{"t":1},"online":2})"},
      {"the array form without online", R"([{"t":1}])", R"({"playing":{"t":1},"online":0})"},
      {"the empty array form", "[]", R"({"playing":{},"online":0})"},
      {"a third value in the array form", R"([{},1,2])", ""},
      {"online -1", R"({"online":-1})", ""},
      {"online 2.5", R"({"online":2.5})", ""},
      {"online 4294967296", R"({"online":4294967296})", ""},
      {"online with an exponent", R"({"online":1e2})", ""},
      {"online with a fraction of zero", R"({"online":1.0})", ""},
      {"online -0 is the integer 0", R"({"online":-0})", R"({"playing":{},"online":0})"},
      {"online null", R"({"online":null})", ""},
      {"online a text", R"({"online":"5"})", ""},
      {"online far too large", R"({"online":123456789012345678901234567890})", ""},
      {"playing null", R"({"playing":null})", ""},
      {"playing a list", R"({"playing":[]})", ""},
      {"a title's count negative", R"({"playing":{"t":-1}})", ""},
      {"a title's count null", R"({"playing":{"t":null}})", ""},
      {"a title's count too large", R"({"playing":{"t":4294967296}})", ""},
      {"a good title beside a bad one", R"({"playing":{"a":1,"b":1.5},"online":3})", ""},
      {"online given twice", R"({"online":1,"online":1})", ""},
      {"playing given twice", R"({"playing":{},"playing":{}})", ""},
      {"anything after the value", R"({"online":1} x)", ""},
      {"a second value", R"({"online":1}{})", ""},
      {"an empty body", "", ""},
      {"not JSON", "players: 5", ""},
      {"the answer null", "null", ""},
      {"the answer a number", "5", ""},
  };
  PollRig rig;
  PlayerCounts seed;
  seed.playing["seed"] = 1;
  // No case in the table yields these counts, so every good answer is a change and a failure can
  // be recognised by the seed still being there.
  seed.online = 77;
  rig.store(seed);
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"playing":{"seed":1},"online":77})"));
  rig.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed before each case. "online -0" gives the same counts as the empty array form, the last
    // good answer before it; without the reset nothing would have changed and no event would be
    // sent.
    rig.store(seed);
    rig.handle->clear();
    rig.log.clear();
    rig.service.on("GET", "/v1/presence", Reply::json(200, c.body));
    const std::size_t before = rig.fetches();
    // Exactly one waiting time, so exactly one fetch runs.
    rig.advance(seconds(30));
    ASSERT_EQ(rig.fetches(), before + 1);
    if (c.stored.empty()) {
      EXPECT_EQ(rig.stored(), R"({"playing":{"seed":1},"online":77})");
      EXPECT_TRUE(rig.events().empty());
      const auto lines = rig.failures();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, log::Level::Debug);
      // rfind with position 0 matches only at the start. The rest of the text is the decoder's own
      // detail and is left open.
      EXPECT_EQ(lines[0].field("err").value_or("").rfind(
                    "decode the player counts from " + rig.service.url("/v1/presence") + ": ", 0),
                0u)
          << lines[0].field("err").value_or("");
    } else {
      EXPECT_EQ(rig.stored(), c.stored);
      // Compares the whole list: one event, with the same bytes as the stored counts.
      EXPECT_EQ(rig.events(), std::vector<std::string>{c.stored});
      EXPECT_TRUE(rig.failures().empty());
    }
  }
}

// Follows the clock through three fetches: one at 0 s, one at 30 s that is held until 75 s, and
// one at 105 s.
TEST(PlayerCountsPoll, FetchesAtOnceThenThirtySecondsAfterEachFetchEnded) {
  PollRig rig;
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"online":1})"));
  rig.start();
  EXPECT_EQ(rig.fetches(), 1u);

  // The second answer is held while time runs on: no other fetch starts meanwhile.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  Reply held = Reply::json(200, R"({"online":2})");
  held.hold = hold;
  rig.service.on("GET", "/v1/presence", held);
  // Moves the clock without settling, since the poller cannot go back to sleep while its reply is
  // held.
  rig.loop.advance(seconds(30));
  rig.service.wait_for_requests(2);
  // Longer than a full waiting time, so a poller on a fixed 30 s beat would have started a third
  // fetch by now.
  rig.loop.advance(seconds(45));
  // Lets anything that came due run first; otherwise the unchanged count below would prove little.
  rig.loop.run_ready();
  EXPECT_EQ(rig.fetches(), 2u);
  EXPECT_EQ(rig.loop.clock().sleepers(), 0u);
  hold->store(true);
  rig.settle();
  EXPECT_EQ(rig.stored(), R"({"playing":{},"online":2})");

  // The wait started when the held fetch ended, 75 s in; no catching up for the time it took.
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"online":3})"));
  // Brings the clock to 104 s, one second short of 30 s after the held fetch ended.
  rig.advance(seconds(29));
  EXPECT_EQ(rig.fetches(), 2u);
  rig.advance(seconds(1));
  EXPECT_EQ(rig.fetches(), 3u);
  EXPECT_EQ(rig.stored(), R"({"playing":{},"online":3})");
}

// The comparison is made on the decoded counts and not on the bytes of the answer, so another form
// or an extra key is no change.
TEST(PlayerCountsPoll, SendsPresenceOnlyWhenTheCountsChanged) {
  PollRig rig;
  // The first answer equals the start value: nothing to send.
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"playing":{},"online":0})"));
  rig.start();
  EXPECT_TRUE(rig.events().empty());

  const std::vector<std::string> answers = {
      R"({"online":5})",                     // changed
      R"([{},5])",                           // the same counts in another form
      R"({"online":5,"extra":true})",        // the same
      R"({"playing":{"t1":1},"online":5})",  // changed
      R"({"playing":{"t1":1},"online":5})",  // the same
  };
  for (const auto& answer : answers) {
    rig.service.on("GET", "/v1/presence", Reply::json(200, answer));
    rig.advance(seconds(30));
  }
  // Five answers give two events, one for each real change.
  EXPECT_EQ(rig.events(),
            (std::vector<std::string>{R"({"playing":{},"online":5})", R"({"playing":{"t1":1},"online":5})"}));

  // A failure in between changes nothing, so the same answer after it sends nothing either.
  rig.service.on("GET", "/v1/presence", Reply::json(503, "down"));
  rig.advance(seconds(30));
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"playing":{"t1":1},"online":5})"));
  rig.advance(seconds(30));
  EXPECT_EQ(rig.events().size(), 2u);
  EXPECT_EQ(rig.failures().size(), 1u);
  // One fetch at the start, five from the list, then the failed one and the one after it.
  EXPECT_EQ(rig.fetches(), 8u);
}

// The start of the err field tells which step failed: "the service answered" for a refusing
// status, "ask" when no head came, "read" for the body and "decode" for its content.
TEST(PlayerCountsPoll, AFailedFetchKeepsTheCountsLogsItsChainAndTheLoopGoesOn) {
  PollRig rig(http::Millis(5000));
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"playing":{"t1":4},"online":6})"));
  rig.start();
  const std::string kept = R"({"playing":{"t1":4},"online":6})";
  ASSERT_EQ(rig.stored(), kept);
  // The first fetch changed the counts and sent an event; it is dropped so that the checks below
  // see only what failures cause.
  rig.handle->clear();

  const std::string url = rig.service.url("/v1/presence");
  Reply late = Reply::json(200, "{}");
  late.head_delay = http::Millis(60'000);
  Reply cut = Reply::json(200, R"({"online":1})");
  cut.close_after = 3;
  // The padding alone fills the limit and the 21 characters around it push the body over. It is
  // valid JSON, so only its size can make it fail.
  std::string too_large = R"({"online":1,"pad":")" + std::string(max_player_counts_body, 'p') + "\"}";
  struct Case {
    std::string name;
    Reply reply;
    std::string err_starts;  // the err field begins so
  };
  // The 404 carries counts that would decode, which shows that a refusal's body is not stored. The
  // 204 is accepted as a success and fails only at decoding, because its body is empty.
  const std::vector<Case> cases = {
      {"404", Reply::json(404, R"({"online":1})"),
       "the service answered 404 Not Found for the player counts"},
      {"503", Reply::json(503, ""), "the service answered 503 Service Unavailable for the player counts"},
      {"400", Reply::json(400, ""), "the service answered 400 Bad Request for the player counts"},
      {"599", Reply::json(599, ""), "the service answered 599 <unknown status code> for the player counts"},
      {"204 has no body to decode", Reply::json(204, ""), "decode the player counts from " + url + ": "},
      {"no head within the time-out", late, "ask " + url + " for the player counts: "},
      {"a body cut short", cut, "read the player counts from " + url + ": "},
      {"a body too large", Reply::json(200, too_large),
       "read the player counts from " + url + ": the answer is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.log.clear();
    rig.service.on("GET", "/v1/presence", c.reply);
    const std::size_t before = rig.fetches();
    rig.advance(seconds(30));
    // A failed fetch must not end the poller: each case depends on it having gone back to sleep
    // after the one before.
    ASSERT_EQ(rig.fetches(), before + 1);
    EXPECT_EQ(rig.stored(), kept);
    EXPECT_TRUE(rig.events().empty());
    const auto lines = rig.failures();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Debug);
    const std::string err = lines[0].field("err").value_or("");
    EXPECT_EQ(err.rfind(c.err_starts, 0), 0u) << err;
  }

  // Nobody listening at the base, and a base that does not parse: the same line, and the loop goes on.
  for (const std::string& base : {std::string("http://127.0.0.1:1"), std::string("http://[::1")}) {
    SCOPED_TRACE(base);
    PollRig elsewhere;
    // The poller works on this holder and not on the rig's own, so stored() would show the wrong
    // counts here. Only events and log lines are checked.
    auto platform = std::make_shared<Platform>(*elsewhere.handle, elsewhere.client, elsewhere.account, base);
    // Started directly because the rig's start() would poll its own platform.
    elsewhere.loop.start(poll_player_counts(platform, elsewhere.clock));
    elsewhere.settle();
    elsewhere.loop.advance(seconds(30));
    elsewhere.settle();
    const auto lines = elsewhere.failures();
    // One line from the fetch at the start and one from the fetch 30 s later, so the poller
    // outlived the first failure.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1].field("err").value_or("").rfind("ask " + base + "/v1/presence for the player counts: ", 0),
        0u);
    EXPECT_EQ(elsewhere.events().size(), 0u);
  }
}

// Presence is public to the poller: it fetches the same way whether or not somebody is signed in,
// and a sign-out does not reset the counts.
TEST(PlayerCountsPoll, NeverCarriesTheTokenAndKeepsTheCountsAcrossASignOut) {
  PollRig rig;
  rig.sign_in("st-1");
  rig.service.on("GET", "/v1/presence", Reply::json(200, R"({"playing":{"t1":2},"online":3})"));
  rig.start();
  rig.sign_out();
  // Every fetch from here on fails, so the 3 players read below can only come from the fetch
  // before the sign-out.
  rig.service.on("GET", "/v1/presence", Reply::json(503, ""));
  rig.advance(seconds(30));
  EXPECT_EQ(rig.loop.run(current_player_counts(*rig.platform)).online, 3u);
  EXPECT_EQ(rig.stored(), R"({"playing":{"t1":2},"online":3})");
  rig.sign_in("st-2");
  rig.advance(seconds(30));

  const auto seen = rig.requests_to("/v1/presence");
  // One fetch while signed in, one signed out and one signed in again with another token; none may
  // carry an Authorization header.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/presence");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("User-Agent"), "vexo-launcher/26.815.83");
  }
}

// With only a failed fetch behind it, a snapshot still gives usable counts, no titles and 0
// online, instead of an error.
TEST(PlayerCountsPoll, ASnapshotBeforeAnyGoodFetchHasTheStartValue) {
  PollRig rig;
  rig.service.on("GET", "/v1/presence", Reply::json(503, ""));
  rig.start();
  std::string out;
  serialize_player_counts(rig.loop.run(current_player_counts(*rig.platform)), out);
  EXPECT_EQ(out, R"({"playing":{},"online":0})");
}

}  // namespace
}  // namespace vexo::platform
