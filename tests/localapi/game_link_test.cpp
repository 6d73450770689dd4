/*
 * Runs the local API's /ws endpoint over real sockets and pins down what a linked game gets:
 * refusals and acceptance of the handshake, the greeting, forwarded events, answers to its
 * requests, and the limits that end a link. The tests share one fixture, which holds the server,
 * the page's record of events and a loop for the games. Events are emitted on the page's handle
 * and read back as frames, while games send requests the other way. Tests that count frames read
 * the two greeting frames first. Every test ends by waiting until no link is counted.
 */
#include "localapi/game_link.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http/websocket_client.hpp"
#include "support/log.hpp"
#include "tests/localapi/api_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/game_peer.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/test_loop.hpp"

#include <fmt/format.h>

namespace vexo::localapi {
namespace {

using test_support::ApiRig;
using test_support::body_of;
using test_support::kBearer;
using test_support::status_of;
using vexo::testkit::Reply;

// Compared as whole text, so key order and spacing count as much as the values. The player is null
// until a test signs one in.
const std::string kHelloSignedOut = R"({"launcher":"26.815.83","player":null,"type":"launcher.hello"})";
// The second greeting frame while the friends state is untouched, and also the answer to a
// friends.refresh in that state.
const std::string kEmptySnapshot =
    R"({"friends":{"connected":false,"conversations":[],"friends":[],"incoming":[],"outgoing":[],"unread":{}},)"
    R"("type":"friends.snapshot"})";
// Holds no secret: a test appends kBearer, which brings its own line break, or puts the secret in
// the target's query.
const std::string kHandshake =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

// A game on the other end of a link, driven from the test's own loop.
struct Game : testkit::GamePeer {
  // With header false no secret is passed to the base, so the caller must put it in the target
  // itself, as in "/ws?secret=...".
  Game(testkit::TestLoop& loop, std::uint16_t port, std::string target = "/ws", bool header = true)
      : GamePeer(loop, port, target, header ? std::optional(test_support::kSecret) : std::nullopt) {}
};

// The id equals the from_id in the canned service replies below.
account::Player player_me() {
  account::Player p;
  p.id = "me";
  return p;
}

class GameLink : public ::testing::Test {
 protected:
  // Limits set in rig_.links take part in the router built here, so a test changes them first and
  // then calls this. The old server is gone before the new router is made, and games ask for
  // rig_.port() only afterwards.
  void restart_server() {
    rig_.server.reset();
    rig_.server.emplace(local_api_router(rig_.state, rig_.links));
  }
  // Pumps the test loop meanwhile: the games' side of a closing handshake runs on it.
  // The count changes before the page is told of it: wait for both, so what the page last heard is n.
  void wait_for_links(std::uint64_t n) {
    // Doubled braces print as single ones: n = 2 gives {"linked":2}.
    const std::string told = fmt::format(R"({{"linked":{}}})", n);
    loop_.pump_until([&] {
      const auto events = linked_events();
      // An empty list agrees with 0 alone, so a test in which no game ever linked passes TearDown
      // at once instead of waiting for an event that never comes.
      const bool page_knows = events.empty() ? n == 0 : events.back() == told;
      return rig_.state.links->load() == n && page_knows;
    });
  }
  std::vector<std::string> linked_events() { return rig_.handle->payloads("game"); }
  // A game left linked is dropped with its client; its link must be gone before the server is.
  void TearDown() override { wait_for_links(0); }

  // Members are destroyed in reverse order, so the games' loop goes before the rig and its server.
  ApiRig rig_;
  testkit::TestLoop loop_;
};

// The rows show the order of the checks by what they lack. The first has neither upgrade headers
// nor a secret and gets 400, not 401, so the headers are judged before the secret. The rows with a
// bad Upgrade, key or version carry no secret either.
TEST_F(GameLink, TheUpgradeChecksInOrder) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string headers;
    unsigned status;
    std::string body;
  };
  // Passes every check for a GET, so the method alone explains the 405 of HEAD and POST.
  const std::string good = kHandshake + kBearer;
  const Case cases[] = {
      {"plain GET without a secret", "GET", "/ws", "", 400, "Connection header did not include 'upgrade'"},
      {"HEAD", "HEAD", "/ws", good, 405, ""},
      {"second Connection header", "GET", "/ws",
       "Connection: keep-alive\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n"
       "Sec-WebSocket-Version: 13\r\n" +
           kBearer,
       400, "Connection header did not include 'upgrade'"},
      {"two protocols in Upgrade", "GET", "/ws",
       "Connection: Upgrade\r\nUpgrade: websocket, h2c\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Version: "
       "13\r\n",
       400, "`Upgrade` header did not include 'websocket'"},
      {"no key", "GET", "/ws", "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n",
       400, "`Sec-WebSocket-Key` header missing"},
      {"version 8", "GET", "/ws",
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Version: 8\r\n",
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"version 13, 8", "GET", "/ws",
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Version: 13, "
       "8\r\n",
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"no secret", "GET", "/ws", kHandshake, 401, "unauthorised"},
      {"wrong header, right query", "GET", "/ws?secret=" + test_support::kSecret,
       kHandshake + "Authorization: Bearer " + std::string(64, 'a') + "\r\n", 401, "unauthorised"},
      {"later query pair wins", "GET", "/ws?secret=" + test_support::kSecret + "&secret=x", kHandshake, 401,
       "unauthorised"},
      // A request that carries Authorization is decided by it alone, as it was sent.
      {"Bearer alone, right query", "GET", "/ws?secret=" + test_support::kSecret,
       kHandshake + "Authorization: Bearer \r\n", 401, "unauthorised"},
      {"right header with a space after it", "GET", "/ws",
       kHandshake + "Authorization: Bearer " + test_support::kSecret + " \r\n", 401, "unauthorised"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly these header lines: the first Connection header is the one checked.
    vexo::testkit::RawConnection connection(rig_.port());
    connection.send(vexo::testkit::request_bytes(c.method, c.target, c.headers));
    // A reply to HEAD has no body whatever its headers say, so the reader has to be told which
    // method was sent.
    const auto reply = connection.read(c.method == "HEAD");
    EXPECT_EQ(reply.result_int(), static_cast<int>(c.status));
    EXPECT_EQ(reply.body(), c.body);
    // This covers the 405 of HEAD as well, whereas the 405 of the POST below does name the allowed
    // methods.
    EXPECT_EQ(reply.count("Allow"), 0u);
  }
  // The full reply is compared, which fixes the order of its headers and the closing of the
  // connection too.
  EXPECT_EQ(
      rig_.exchange("POST", "/ws", good),
      "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET,HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // Over HTTP/2 the connection cannot be handed over.
  const auto h2 = rig_.curl(true, "GET", "/ws", "-H 'Sec-WebSocket-Key: a' -H 'Sec-WebSocket-Version: 13'");
  // Excludes the switch of protocols and leaves open which other status is sent.
  EXPECT_NE(h2.status, 101);
  // A count of 0 alone would also fit a link that was counted and then dropped; an empty list of
  // events rules that out.
  EXPECT_TRUE(linked_events().empty());
  EXPECT_EQ(rig_.state.links->load(), 0u);
}

TEST_F(GameLink, TheHandshakeIsAcceptedWithTheRfcValueAndNoSubprotocol) {
  struct Case {
    const char* name;
    std::string target;
    std::string headers;
  };
  // An Authorization value starting with "Bearer " settles the matter alone, as the refusals above
  // show. The row with lower-case "bearer" is different: that header is passed over and the secret
  // in the query is used. All rows send the same key, so one accept value fits them all.
  const Case cases[] = {
      {"header", "/ws", kHandshake + kBearer + "Sec-WebSocket-Protocol: chat, superchat\r\n"},
      {"query", "/ws?secret=" + test_support::kSecret, kHandshake},
      {"lower-case bearer falls back to the query", "/ws?secret=" + test_support::kSecret,
       kHandshake + "Authorization: bearer " + test_support::kSecret + "\r\n"},
      {"keep-alive, Upgrade and WebSocket", "/ws?secret=" + test_support::kSecret,
       "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: "
       "dGhlIHNhbXBsZSBub25jZQ==\r\n"
       "Sec-WebSocket-Version: 13\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexo::testkit::RawConnection connection(rig_.port());
    connection.send(vexo::testkit::request_bytes("GET", c.target, c.headers));
    std::string head;
    boost::asio::read_until(connection.socket(), boost::asio::dynamic_buffer(head), "\r\n\r\n");
    // read_until may take in bytes past the blank line, which here would be the start of the first
    // frame. The cut keeps the head with its blank line, four bytes from where the match begins.
    head.resize(head.find("\r\n\r\n") + 4);
    // The status line is 32 characters long, and its line break makes 34.
    EXPECT_EQ(head.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    // The accept value is derived from the key by the WebSocket standard. The line break in front
    // makes sure the name starts a line.
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
    // The first row offers two subprotocols; the launcher picks none and must not name one.
    EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos);
    EXPECT_EQ(head.find("extensions"), std::string::npos);
  }
  wait_for_links(0);
}

TEST_F(GameLink, TheFirstTwoFramesByteForByte) {
  {
    // The greeting reflects the state at the time of linking: this game is told of no player,
    // while the one linked after the sign-in gets the full record from the same server.
    Game game(loop_, rig_.port());
    EXPECT_EQ(game.read(), kHelloSignedOut);
    EXPECT_EQ(game.read(), kEmptySnapshot);
    game.close();
  }
  account::Player player;
  player.id = "p-1";
  player.gamename = "Kestrel";
  player.gametag = "A1B2";
  player.game_id = "Kestrel#A1B2";
  player.roles = {"tester"};
  player.level = -3;
  player.xp = 12;
  rig_.sign_in(player, "st-never-to-a-game");
  {
    // The block releases the write lock before the next game links, since its snapshot is made
    // from this state.
    auto state = rig_.social->friends_state.try_write().value();
    state->connected = true;
    social::Friend f;
    f.id = "f-1";
    f.gamename = "Wren";
    f.online = true;
    f.title = "tovu-blast";
    // Of the activity only the mode is set, and only the mode is sent. Plain text fields left
    // empty, such as avatar_url, are sent as "" instead.
    f.activity = social::Activity{};
    f.activity->mode = "Ranked";
    state->friends.push_back(f);
    state->unread["f-1"] = 2;
    state->conversations.push_back(social::ChatMessage{"m-1", "f-1", "p-1", "hi", "2026-12-16T19:00:00Z"});
  }
  // The secret travels in the query here, so both ways of passing it lead to a greeting.
  Game game(loop_, rig_.port(), "/ws?secret=" + test_support::kSecret, false);
  const auto hello = game.read();
  EXPECT_EQ(
      hello,
      R"({"launcher":"26.815.83","player":{"avatar_url":"","game_id":"Kestrel#A1B2","gamename":"Kestrel",)"
      R"("gametag":"A1B2","id":"p-1","level":-3,"roles":["tester"],"vexo_uuid":"","xp":12,)"
      R"("xp_for_next_level":0,"xp_into_level":0},"type":"launcher.hello"})");
  EXPECT_EQ(
      game.read(),
      R"({"friends":{"connected":true,"conversations":[{"body":"hi","from_id":"f-1","id":"m-1",)"
      R"("sent_at":"2026-12-16T19:00:00Z","to_id":"p-1"}],"friends":[{"activity":{"mode":"Ranked"},)"
      R"("avatar_url":"","game_id":"","gamename":"Wren","gametag":"","id":"f-1","online":true,"since":"",)"
      R"("title":"tovu-blast"}],"incoming":[],"outgoing":[],"unread":{"f-1":2}},"type":"friends.snapshot"})");
  // The session token given to sign_in belongs to the launcher and must not reach a game. This
  // states the rule apart from the exact text above, so it survives a change of that text.
  EXPECT_EQ(hello.find("st-never-to-a-game"), std::string::npos);
}

TEST_F(GameLink, FriendsAndChatAreForwardedInOrderAndRequestsAnswered) {
  Game game(loop_, rig_.port());
  // Both greeting frames are taken off first: the reads below expect exact frames and would
  // otherwise be two behind.
  game.read();
  game.read();
  // Dropped requests leave the link open; the refresh after them is answered.
  for (const std::string dropped :
       {"nope", "42", R"({"type":"chat.send","to":"p-7"})", R"(["friend.add","K"])"}) {
    game.send(dropped);
  }
  // The unknown key "since" does no harm. As the snapshot is the very next frame, none of the four
  // dropped requests got an answer.
  game.send(R"({"type":"friends.refresh","since":5})");
  EXPECT_EQ(game.read(), kEmptySnapshot);

  // Gives 50 friends events and a chat event after those with i = 0, 10, 20, 30 and 40, so 55
  // frames whose mixed order must survive.
  for (int i = 0; i < 50; ++i) {
    rig_.handle->emit("friends", fmt::format(R"({{"connected":true,"unread":{{"f":{}}}}})", i));
    // The keys go in as to_id, id, body and come out as body, id, to_id: the payload is parsed and
    // written anew, not pasted into the frame.
    if (i % 10 == 0) rig_.handle->emit("chat", fmt::format(R"({{"to_id":"p","id":"m{}","body":"b"}})", i));
  }
  // A payload that cannot be parsed still yields its frame, with null in place of the content, and
  // the link goes on.
  rig_.handle->emit("friends", "not json");
  rig_.handle->emit("chat", "{");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(game.read(),
              fmt::format(
                  R"({{"friends":{{"connected":true,"unread":{{"f":{}}}}},"type":"friends.snapshot"}})", i));
    if (i % 10 == 0) {
      EXPECT_EQ(
          game.read(),
          fmt::format(R"({{"message":{{"body":"b","id":"m{}","to_id":"p"}},"type":"chat.message"}})", i));
    }
  }
  EXPECT_EQ(game.read(), R"({"friends":null,"type":"friends.snapshot"})");
  EXPECT_EQ(game.read(), R"({"message":null,"type":"chat.message"})");

  // Signed out: the social operations refuse, and the game hears why.
  log::Capture capture;
  // The failure repeats "to", so the game can tell which whisper it concerns.
  game.send(R"({"type":"chat.send","to":"p-7","body":"gg"})");
  EXPECT_EQ(game.read(), R"({"reason":"sign in first","to":"p-7","type":"chat.failed"})");
  // The game_id in the answer is joined from the request: "Kestrel" and "A1B2" give
  // "Kestrel#A1B2".
  game.send(R"({"type":"friend.add","gamename":"Kestrel","gametag":"A1B2"})");
  EXPECT_EQ(game.read(), R"({"game_id":"Kestrel#A1B2","reason":"sign in first","type":"friend.failed"})");
  EXPECT_EQ(capture.find("a whisper from the game failed").size(), 1u);

  // The sign-in happens while the game is linked; the same link then succeeds with what it was
  // just refused.
  rig_.sign_in(player_me(), "st-1");
  // The service answers "gg!" to a sent "gg", so the frame read below proves that the service's
  // message is passed on and not the game's own text.
  rig_.service.on(
      "POST", "/v1/friends/p-7/messages",
      Reply::json(200,
                  R"({"message":{"id":"m-9","from_id":"me","to_id":"p-7","body":"gg!","sent_at":"t"}})"));
  rig_.service.on("POST", "/v1/friends", Reply::json(200, R"({"accepted":false,"person":{"id":"k"}})"));
  // Needed because a successful friend.add fetches the list again.
  rig_.service.on("GET", "/v1/friends", Reply::json(200, R"({"friends":[],"incoming":[],"outgoing":[]})"));
  // One prefix serves both accepting and declining, and both fail with the message "gone".
  rig_.service.on_prefix("POST", "/v1/friends/requests/", Reply::json(500, R"({"message":"gone"})"));
  game.send(R"({"body":"gg","to":"p-7","type":"chat.send"})");
  EXPECT_EQ(
      game.read(),
      R"({"message":{"body":"gg!","from_id":"me","id":"m-9","sent_at":"t","to_id":"p-7"},"mine":true,"type":"chat.message"})");
  // The array form gives its values by position. An empty name and an empty tag leave just the
  // separator, hence the game_id "#".
  game.send(R"(["friend.add","",""])");
  // The add refreshes the list, which every link hears as a snapshot; the reply comes after.
  const auto a = game.read();
  const auto b = game.read();
  // Between two bools != is an exclusive or: one of the two frames must be the reply, in either
  // place, and a missing or doubled reply fails.
  EXPECT_TRUE((a == R"({"game_id":"#","type":"friend.added"})") !=
              (b == R"({"game_id":"#","type":"friend.added"})"))
      << a << " / " << b;
  game.send(R"(["friend.accept","r-19"])");
  game.send(R"({"type":"friend.decline","request_id":"r-20"})");
  // These failures are looked for in the log, and the wait accepts the two lines in either order.
  testkit::wait_until([&] {
    return capture.find("could not accept a friend request").size() == 1 &&
           capture.find("could not decline a friend request").size() == 1;
  });
  // The logged error is the message from the service's body, not its status.
  EXPECT_EQ(capture.find("could not accept a friend request")[0].field("err"), "gone");
  // The secret never appears in the launcher's log.
  for (const auto& e : capture.events()) {
    for (const auto& f : e.fields)
      EXPECT_EQ(f.value.find(test_support::kSecret), std::string::npos) << e.message;
  }
}

TEST_F(GameLink, SimultaneousLinksAreCountedOneByOne) {
  // Must be in place before the first game links, or its log line would be missed.
  log::Capture capture;
  {
    Game first(loop_, rig_.port());
    Game second(loop_, rig_.port());
    wait_for_links(2);
    auto counts = linked_events();
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::string>{R"({"linked":1})", R"({"linked":2})"}));
    // One game leaves with a closing handshake and the other by dropping its connection; both ways
    // must lower the count.
    first.close();
    wait_for_links(1);
    EXPECT_EQ(linked_events().back(), R"({"linked":1})");
    second.drop();
    wait_for_links(0);
  }
  // The whole run reports 1, 2, 1 and 0, one event for each link made or ended.
  testkit::wait_until([&] { return linked_events().size() == 4; });
  EXPECT_EQ(linked_events().back(), R"({"linked":0})");
  std::vector<std::string> connected;
  for (const auto& e : capture.find("a game connected", log::target::localapi))
    connected.push_back(*e.field("links"));
  // The two games link at about the same time, so their log lines are compared without regard to
  // order.
  std::sort(connected.begin(), connected.end());
  EXPECT_EQ(connected, (std::vector<std::string>{"1", "2"}));
  const auto disconnected = capture.find("a game disconnected", log::target::localapi);
  ASSERT_EQ(disconnected.size(), 2u);
  // Not sorted, unlike the lines above: the second game is dropped only after the count of 1 has
  // been reported.
  EXPECT_EQ(disconnected[0].field("links"), "1");
  EXPECT_EQ(disconnected[1].field("links"), "0");
}

TEST_F(GameLink, AGameThatStopsReadingLosesItsLinkAtTheCapWithNothingSkipped) {
  // Room for about 64 of the 64 KiB messages sent below. The limit has to be set before the server
  // is rebuilt.
  rig_.links.limits.queued_bytes = 4 * 1024 * 1024;
  restart_server();
  Game game(loop_, rig_.port());
  // The writer starts after the listeners are in: once the greeting is read, no event is missed.
  EXPECT_EQ(game.read(), kHelloSignedOut);
  EXPECT_EQ(game.read(), kEmptySnapshot);
  const std::string filler(64 * 1024, 'x');
  // Serves as the next id and as the bound of the loop: 4000 messages of 64 KiB are about 250 MiB,
  // so the loop ends even if the link never does.
  int emitted = 0;
  // Far more than the socket buffers and the cap together.
  while (rig_.state.links->load() == 1 && emitted < 4000) {
    rig_.handle->emit("chat", fmt::format(R"({{"body":"{}","id":"{}"}})", filler, emitted++));
  }
  wait_for_links(0);
  // The game starts reading again only now, when its link has ended, and gets what had been sent
  // until then.
  const auto texts = game.read_to_end();
  // Fewer than were emitted, so the link did end with messages still unsent.
  ASSERT_LT(texts.size(), static_cast<std::size_t>(emitted));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The i-th text must carry id i; one skipped message would shift all the later ones and fail
    // here.
    EXPECT_EQ(texts[i],
              fmt::format(R"({{"message":{{"body":"{}","id":"{}"}},"type":"chat.message"}})", filler, i));
  }
}

TEST_F(GameLink, AWriteWithoutProgressEndsTheLink) {
  // A cap of 1 TiB is out of reach, which leaves the stalled write as the limit under test.
  rig_.links.limits.queued_bytes = std::size_t(1) << 40;
  rig_.links.limits.write_stall = std::chrono::milliseconds(300);
  restart_server();
  Game game(loop_, rig_.port());
  wait_for_links(1);
  const std::string filler(1024 * 1024, 'x');
  // 32 MiB in all while the game reads nothing. The test relies on this being more than the socket
  // buffers take, so that a write stops making progress.
  for (int i = 0; i < 32; ++i) rig_.handle->emit("chat", fmt::format(R"({{"body":"{}"}})", filler));
  wait_for_links(0);
  EXPECT_EQ(linked_events().back(), R"({"linked":0})");
}

// A game that breaks the protocol is sent the close and then has a bounded time to answer: one
// that keeps its socket open, reading nothing and saying nothing, must not stay counted as linked.
TEST_F(GameLink, AGameThatBreaksTheProtocolAndKeepsItsSocketIsUnlinkedWithinTheBound) {
  using namespace std::chrono_literals;
  rig_.links.limits.close_wait = 500ms;
  restart_server();
  struct Case {
    const char* name;
    // Frames with zero bytes need an explicit length, or the string would end at the first zero.
    // The masked text has 8 bytes: 2 of header, 4 of key, 2 of payload. The long header has 14: 2,
    // then 8 of length, then 4 of key.
    std::string frame;
    unsigned code;  // of the close frame the launcher sends
  };
  // A masked frame has 0x80 in its second byte and four bytes of key; a zero key leaves the
  // payload as it is on the wire.
  const Case cases[] = {
      {"a text frame without a mask", "\x81\x02hi", 1002},
      {"text that is not UTF-8", std::string("\x81\x82\0\0\0\0\xff\xfe", 8), 1007},
      {"the header of a 17 MiB frame", std::string("\x82\xff\0\0\0\0\x01\x10\0\0\0\0\0\0", 14), 1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexo::testkit::RawConnection connection(rig_.port());
    connection.send(vexo::testkit::request_bytes("GET", "/ws", kHandshake + kBearer));
    std::string head;
    boost::asio::read_until(connection.socket(), boost::asio::dynamic_buffer(head), "\r\n\r\n");
    ASSERT_EQ(head.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    wait_for_links(1);
    connection.send(c.frame);
    // Without the bound the game would hold its place until it closed its socket itself.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Sleeps instead of pumping the loop, as a raw connection has nothing running there. Ten
    // seconds are twenty times the bound set above.
    while (rig_.state.links->load() != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(rig_.state.links->load(), 0u);
    wait_for_links(0);
    // Everything the launcher sent ends in its close frame with the code of the fault.
    std::string sent = head.substr(head.find("\r\n\r\n") + 4);
    boost::system::error_code ec;
    // Reads until the launcher's side ends. That end is reported as an error, which goes into ec
    // instead of being thrown.
    boost::asio::read(connection.socket(), boost::asio::dynamic_buffer(sent), ec);
    ASSERT_GE(sent.size(), 4u);
    const auto* tail = reinterpret_cast<const unsigned char*>(sent.data() + sent.size() - 4);
    EXPECT_EQ(tail[0], 0x88);  // a close frame, not masked
    EXPECT_EQ(tail[1], 2);
    // The code is sent high byte first: 1002 arrives as 3 and 234, and 3 * 256 + 234 = 1002.
    EXPECT_EQ(tail[2] * 256u + tail[3], c.code);
  }
}

TEST_F(GameLink, AtMostSixteenRequestsOfOneGameRunAtOnce) {
  rig_.sign_in(player_me(), "st-1");
  // Shared with the canned reply: the service keeps its answers back until this turns true.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  Reply held =
      Reply::json(200, R"({"message":{"id":"m","from_id":"me","to_id":"x","body":"b","sent_at":"t"}})");
  held.hold = hold;
  rig_.service.on_prefix("POST", "/v1/friends/", held);
  Game game(loop_, rig_.port());
  game.read();
  game.read();
  // The paths tell the requests apart: p0 to p19, in the order sent.
  for (int i = 0; i < 20; ++i) game.send(fmt::format(R"({{"type":"chat.send","to":"p{}","body":"b"}})", i));
  rig_.service.wait_for_requests(16);
  // While every reply is held, the other four wait on the launcher's side: none reaches the
  // service. (A seventeenth would have been sent along with the first sixteen.)
  EXPECT_EQ(rig_.service.request_count(), 16u);
  hold->store(true);
  rig_.service.wait_for_requests(20);
  // The four that waited are the last four sent; they go out as slots free, in any order.
  const auto seen = rig_.service.requests();
  std::vector<std::string> last;
  // The service lists requests as they arrived, so places 16 to 19 are those that came after the
  // release.
  for (std::size_t i = 16; i < 20; ++i) last.push_back(seen[i].path);
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"/v1/friends/p16/messages", "/v1/friends/p17/messages",
                                            "/v1/friends/p18/messages", "/v1/friends/p19/messages"}));
  // Every request gets an answer, the delayed ones included. The 11 characters are the start of a
  // chat.message; a chat.failed would begin with "reason".
  for (int i = 0; i < 20; ++i) EXPECT_EQ(game.read().substr(0, 11), R"({"message":)");
}

}  // namespace
}  // namespace vexo::localapi
