// Many games at once on the local API as the launcher starts it: every link gets every friends
// update in order while the social state keeps changing, the linked count climbs to the number of
// games and back to 0, and once they are gone the process holds what it held before they came.
#include <dirent.h>
#include <malloc.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "config/config.hpp"
#include "localapi/start.hpp"
#include "shell/event_sink.hpp"
#include "social/social.hpp"
#include "support/async/clock.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/http/client.hpp"
#include "support/http/websocket_client.hpp"
#include "support/log.hpp"
#include "tests/localapi/discovery_env.hpp"
#include "tests/support/temp_dir.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXO_LOAD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXO_LOAD_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VEXO_LOAD_TSAN 1
#endif
#if defined(VEXO_LOAD_ASAN) || defined(VEXO_LOAD_TSAN)
// The sanitizer runtime's own count; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vexo::localapi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kGames = 200;

// How long the games stay linked while the friends list changes: a minute unless
// VEXO_LINK_LOAD_SECONDS says otherwise.
std::chrono::seconds hold_time() {
  const char* value = std::getenv("VEXO_LINK_LOAD_SECONDS");
  const long seconds = value ? std::strtol(value, nullptr, 10) : 60;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Waits for a condition; the bound is only there so that a broken build ends instead of hanging.
void wait_for(const std::function<bool()>& done, const char* what,
              std::chrono::steady_clock::duration bound = 240s) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error(std::string("gave up: ") + what);
    std::this_thread::sleep_for(10ms);
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// Heap bytes the program holds now: the sanitizer's own count under ASan or TSan (whose allocators
// replace malloc's), else malloc's bytes in use.
std::size_t heap_in_use() {
#if defined(VEXO_LOAD_ASAN) || defined(VEXO_LOAD_TSAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The friends state of the n-th change: a few friends, and the n-th unread whisper of one of them.
void change_state(social::FriendsState& state, std::uint64_t n) {
  state.connected = true;
  if (state.friends.empty()) {
    for (int i = 0; i < 5; ++i) {
      social::Friend f;
      f.id = fmt::format("f-{}", i);
      f.gamename = fmt::format("Friend number {}", i);
      f.gametag = "A1B2";
      f.game_id = f.gamename + "#A1B2";
      f.online = i % 2 == 0;
      state.friends.push_back(f);
    }
  }
  state.friends[0].activity = social::Activity{};
  state.friends[0].activity->state = fmt::format("round {}", n);
  state.unread["f-1"] = static_cast<std::uint32_t>(n);
}

// As the social part does after every change: write, release, publish.
asio::awaitable<void> change_and_publish(social::Social& social, std::uint64_t n) {
  {
    auto state = co_await social.friends_state.write();
    change_state(*state, n);
  }
  co_await social::publish_social(social);
}

// The page's side: only the counts are kept, in room made beforehand, so that what the test keeps
// does not grow with the number of friends events.
class CountsHandle final : public shell::EventSink {
 public:
  CountsHandle() { linked_.reserve(4 * kGames); }
  std::vector<std::string> linked() {
    std::lock_guard lock(mutex_);
    return linked_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    linked_.clear();
  }

 protected:
  void send_to_page(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "game") linked_.push_back(payload);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> linked_;
};

// One game on a link, run on the games' own loop: it reads everything the launcher sends until the
// marker of the last change, then waits to be told to go.
struct LinkedGame {
  std::unique_ptr<http::WebSocketClient> client;
  std::vector<std::string> frames;
  std::string failure;
  std::atomic<bool> greeted{false};
  std::atomic<bool> finished{false};  // read the last change, or failed
  std::atomic<bool> gone{false};      // closed
};

// The marker of the last change: an unread count no round reaches.
constexpr std::uint64_t kLast = 0xFFFFFFFF;

std::uint64_t unread_of(const nlohmann::json& frame) {
  return frame.at("friends").at("unread").at("f-1").get<std::uint64_t>();
}

asio::awaitable<void> play(LinkedGame& game, std::string url) {
  try {
    http::WebSocketOptions options;
    game.client = co_await http::WebSocketClient::connect(std::move(url), std::move(options));
    for (;;) {
      auto message = co_await game.client->read();
      if (message.kind != http::WebSocketMessage::Kind::Text) throw std::runtime_error("the link ended");
      game.frames.push_back(std::move(message.data));
      if (game.frames.size() == 2) game.greeted = true;
      if (game.frames.size() > 2 && unread_of(nlohmann::json::parse(game.frames.back())) == kLast) break;
    }
  } catch (const std::exception& e) {
    game.failure = e.what();
  }
  game.greeted = true;
  game.finished = true;
}

// Half the games close the link properly, the other half drop the connection.
asio::awaitable<void> leave(LinkedGame& game, bool politely) {
  try {
    if (politely) {
      co_await game.client->close();
      while ((co_await game.client->read()).kind != http::WebSocketMessage::Kind::Close) {
      }
    } else {
      game.client->abort();
    }
  } catch (const std::exception&) {
    // A dropped connection fails its last read; either way the game is gone.
  }
  game.client.reset();
  game.gone = true;
}

class LinkLoad : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(VEXO_LOAD_ASAN) && !defined(VEXO_LOAD_TSAN)
    // malloc's figures cover its main arena alone; with it the only one, they cover every thread.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    runtime_.emplace();
    clients_thread_ = std::thread([this] { games_loop_.run(); });
    {
      auto s = account_->state.try_write().value();
      s->session_token = "st-launcher";
      account::Player player;
      player.id = "p-1";
      player.gamename = "Kestrel";
      s->player = std::move(player);
    }
    api_ = block_on_start(runtime_->executor(), page_, account_, social_, clock_);
  }
  void TearDown() override {
    // Games still waiting (after a failure) are dropped with the loop.
    work_.reset();
    games_loop_.stop();
    clients_thread_.join();
    runtime_->stop();
  }

  // Links `count` games, changes the friends state `changes` times (or for `hold` when it is
  // given), with a last change as the marker, then lets every game go; checks what each game read.
  // Returns the number of changes.
  std::uint64_t round(int count, std::uint64_t changes, std::optional<std::chrono::seconds> hold,
                      std::size_t* heap_while_linked = nullptr) {
    auto& games = games_;
    const auto url = fmt::format("ws://127.0.0.1:{}/ws?secret={}", api_->port, api_->secret);
    for (int i = 0; i < count; ++i) {
      games.push_back(std::make_unique<LinkedGame>());
      asio::co_spawn(games_loop_, play(*games.back(), url), asio::detached);
    }
    // A game that has its greeting has its forwarders in place: no change below is missed.
    wait_for(
        [&] { return std::all_of(games.begin(), games.end(), [](auto& g) { return g->greeted.load(); }); },
        "the greetings");
    EXPECT_EQ(api_->links->load(), static_cast<std::uint64_t>(count));
    if (heap_while_linked) *heap_while_linked = heap_in_use();

    const auto until = std::chrono::steady_clock::now() + hold.value_or(0s);
    std::uint64_t sent = 0;
    while (hold ? std::chrono::steady_clock::now() < until : sent < changes) {
      publish(++sent);
      if (hold) std::this_thread::sleep_for(50ms);
    }
    publish(kLast);
    wait_for(
        [&] { return std::all_of(games.begin(), games.end(), [](auto& g) { return g->finished.load(); }); },
        "the last change");

    // The first game's frames are read as JSON; every other game must have the same bytes.
    const auto& first = *games[0];
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.frames.size(), sent + 3);
    if (first.frames.size() == sent + 3) {
      const auto hello = nlohmann::json::parse(first.frames[0]);
      EXPECT_EQ(hello.at("type"), "launcher.hello");
      EXPECT_EQ(hello.at("player").at("id"), "p-1");
      EXPECT_EQ(nlohmann::json::parse(first.frames[1]).at("type"), "friends.snapshot");
      for (std::uint64_t n = 1; n <= sent; ++n) {
        const auto frame = nlohmann::json::parse(first.frames[n + 1]);
        EXPECT_EQ(frame.at("type"), "friends.snapshot");
        EXPECT_EQ(unread_of(frame), n) << first.frames[n + 1];
        EXPECT_EQ(frame.at("friends").at("friends").at(0).at("activity").at("state"),
                  fmt::format("round {}", n));
      }
    }
    for (std::size_t i = 1; i < games.size(); ++i) {
      EXPECT_EQ(games[i]->failure, "") << "game " << i;
      EXPECT_TRUE(games[i]->frames == first.frames) << "game " << i << " read " << games[i]->frames.size()
                                                    << " frames, the first game " << first.frames.size();
    }

    for (std::size_t i = 0; i < games.size(); ++i)
      asio::co_spawn(games_loop_, leave(*games[i], i % 2 == 0), asio::detached);
    wait_for([&] { return std::all_of(games.begin(), games.end(), [](auto& g) { return g->gone.load(); }); },
             "the games leaving");
    wait_for([&] { return api_->links->load() == 0; }, "the links ending");
    games.clear();
    return sent;
  }

  void publish(std::uint64_t n) { async::block_on(runtime_->executor(), change_and_publish(*social_, n)); }

  std::vector<std::string> linked_events() { return page_.linked(); }

  test_support::DiscoveryEnv env_;
  testkit::TempDir dir_;
  async::SystemClock clock_;
  // The page's side outlives the runtime, whose links send to it to their end.
  CountsHandle page_;
  std::optional<async::Runtime> runtime_;
  // Goes after the games' loop, whose tasks refer to them.
  std::vector<std::unique_ptr<LinkedGame>> games_;
  asio::io_context games_loop_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{games_loop_.get_executor()};
  std::thread clients_thread_;
  std::shared_ptr<http::Client> client_ = std::make_shared<http::Client>(http::ClientOptions{
      .user_agent = "vexo-launcher/26.815.83", .timeout = http::Millis(15000), .connect_timeout = {}});
  std::shared_ptr<async::RwLock<config::Config>> config_ = std::make_shared<async::RwLock<config::Config>>();
  // Nothing here calls the service: the address only has to be well-formed.
  std::shared_ptr<account::Account> account_ =
      std::make_shared<account::Account>(page_, client_, dir_ / "secrets", "http://127.0.0.1:9");
  std::shared_ptr<social::Social> social_ =
      std::make_shared<social::Social>(page_, client_, config_, account_, "http://127.0.0.1:9");
  std::shared_ptr<const LocalApi> api_;
};

TEST_F(LinkLoad, TwoHundredGamesHeldOpenWithFriendsFlowingThenGone) {
  // Warm-up: as many games for a few changes, so that what the program keeps for later (thread
  // caches, the social state's lists) is in place before the measure is taken.
  round(kGames, 5, std::nullopt);
  wait_for([&] { return linked_events().size() == 2 * kGames; }, "the warm-up's counts");
  page_.clear();
  const std::size_t descriptors = open_descriptors();
  const std::size_t heap = heap_in_use();
  std::size_t heap_while_linked = 0;

  {
    log::Capture capture;
    const auto changes = round(kGames, 0, hold_time(), &heap_while_linked);
    EXPECT_GT(changes, 0u);

    EXPECT_EQ(api_->links->load(), 0u);

    // Each count from 1 to 200 is reported once on the way up, and each from 199 to 0 once on the
    // way down, to the page and in the log. Links that end at the same moment still reach the page
    // in the order of their counts, so the last count it gets is 0; the log lines are compared as sets.
    std::multiset<std::string> up, down, up_expected, down_expected;
    std::vector<std::string> page_expected;
    for (int i = 1; i <= kGames; ++i) {
      up_expected.insert(std::to_string(i));
      down_expected.insert(std::to_string(i - 1));
      page_expected.push_back(fmt::format(R"({{"linked":{}}})", i));
    }
    for (int i = kGames - 1; i >= 0; --i) page_expected.push_back(fmt::format(R"({{"linked":{}}})", i));
    wait_for([&] { return linked_events().size() == 2 * kGames; }, "the counts");
    EXPECT_EQ(linked_events(), page_expected);
    for (const auto& e : capture.find("a game connected", log::target::localapi))
      up.insert(*e.field("links"));
    for (const auto& e : capture.find("a game disconnected", log::target::localapi))
      down.insert(*e.field("links"));
    EXPECT_EQ(up, up_expected);
    EXPECT_EQ(down, down_expected);
  }
  page_.clear();

  // Every connection is closed on both sides, and the heap is back where the warm-up left it: the
  // links' queues, sockets, forwarders and tasks are gone. What 200 links hold is well above the
  // margin (checked below), which only covers what the threads keep at hand for later.
  wait_for([&] { return open_descriptors() <= descriptors; }, "the connections closing");
  EXPECT_EQ(open_descriptors(), descriptors);
#ifdef VEXO_LOAD_ASAN
  constexpr std::size_t margin = 128 * 1024;
#else
  // Freed blocks that each thread keeps at hand for its next allocations still count as in use.
  constexpr std::size_t margin = 1024 * 1024;
#endif
  // Else the check below could not tell the links from nothing.
  EXPECT_GT(heap_while_linked, heap + margin) << "after the warm-up " << heap << " bytes";
  try {
    wait_for([&] { return heap_in_use() <= heap + margin; }, "the heap", 20s);
  } catch (const std::runtime_error&) {
    // Reported just below, with the figures.
  }
  EXPECT_LE(heap_in_use(), heap + margin) << "after the warm-up " << heap << " bytes";
}

}  // namespace
}  // namespace vexo::localapi
