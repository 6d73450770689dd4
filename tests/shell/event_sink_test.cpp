/*
 * Tests how a sink delivers an emit to the page and to listeners by name, and what holds when a
 * receiver fails or threads overlap. The failure test swaps in a page that throws and reads the
 * captured log. The last fixture parks an emit on a second thread inside a listener, so the test
 * thread can watch unlisten: it must prevent calls that have not begun and wait for one that is
 * running.
 */
#include "shell/event_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/log.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/recording_sink.hpp"

namespace vexo::shell {
namespace {

TEST(EventSink, EventsReachThePageAndMatchingListeners) {
  testkit::RecordingSink handle;
  std::vector<std::string> friends_seen;
  int chat_seen = 0;
  auto id = handle.listen("friends", [&](const std::string& p) { friends_seen.push_back(p); });
  handle.listen("chat", [&](const std::string&) { ++chat_seen; });

  handle.emit("friends", R"({"connected":false})");
  handle.unlisten(id);
  handle.emit("friends", R"({"connected":true})");

  EXPECT_EQ(friends_seen, std::vector<std::string>{R"({"connected":false})"});
  EXPECT_EQ(chat_seen, 0);
  EXPECT_EQ(handle.payloads("friends"),
            (std::vector<std::string>{R"({"connected":false})", R"({"connected":true})"}));
}

TEST(EventSink, AListenerMayRemoveItselfWhileCalled) {
  testkit::RecordingSink handle;
  int calls = 0;
  EventSink::ListenerId id = 0;
  id = handle.listen("game", [&](const std::string&) {
    ++calls;
    // Unlisten waits for a call in progress when another thread asks, so a removal from inside the
    // call has to be treated differently or it would wait for itself.
    handle.unlisten(id);
  });
  handle.emit("game", "{}");
  handle.emit("game", "{}");
  EXPECT_EQ(calls, 1);
}

// A page or a listener that fails misses that event alone: the emit returns, every other listener
// still hears it, and each one's first failure is logged at warn, the later ones at debug.
TEST(EventSink, AFailingPageOrListenerNeverReachesTheCaller) {
  class FailingPage final : public EventSink {
   protected:
    void send_to_page(std::string_view, const std::string&) override { throw Error("the page is gone"); }
  };
  FailingPage handle;
  std::vector<std::string> heard;
  // The healthy listener sits between two failing ones, and the last throws a type other than
  // Error, so catching Error alone would not be enough.
  handle.listen("library", [](const std::string&) { throw Error("disk full"); });
  handle.listen("library", [&](const std::string& p) { heard.push_back(p); });
  handle.listen("library", [](const std::string&) { throw std::runtime_error("not an Error"); });

  log::Capture capture;
  EXPECT_NO_THROW(handle.emit("library", "[1]"));
  EXPECT_NO_THROW(handle.emit("library", "[2]"));
  EXPECT_EQ(heard, (std::vector<std::string>{"[1]", "[2]"}));

  struct Expected {
    std::string message;
    std::string err;
  };
  for (const auto& e : std::vector<Expected>{{"an event could not be sent to the page", "the page is gone"},
                                             {"an event listener failed", "disk full"},
                                             {"an event listener failed", "not an Error"}}) {
    // Each pair of message and error must be logged twice, warn for [1] and debug for [2]. The two
    // listeners share a message, so err tells them apart and shows that each gets a warn of its
    // own.
    std::vector<log::Level> levels;
    for (const auto& event : capture.find(e.message))
      if (event.field("err") == e.err && event.field("event") == "library") levels.push_back(event.level);
    EXPECT_EQ(levels, (std::vector<log::Level>{log::Level::Warn, log::Level::Debug})) << e.err;
  }
}

// An emit on another thread is held inside its first listener while the test removes listeners.
class EmitInProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before any listener a test adds, so the emit blocks here with the later ones
    // still to be called.
    first_ = handle_.listen("game", [this](const std::string&) {
      entered_ = true;
      release_.wait();
      first_finished_ = true;
    });
  }
  // Returns once the first listener has been entered, so what the test does next overlaps the
  // emit.
  void start_emit() {
    emitter_ = std::thread([this] { handle_.emit("game", "{}"); });
    while (!entered_) std::this_thread::yield();
  }
  void TearDown() override {
    // Opened before the join, or a test that ended early would leave the emitter blocked and the
    // join waiting.
    release_.open();
    if (emitter_.joinable()) emitter_.join();
  }

  testkit::RecordingSink handle_;
  testkit::Gate release_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> first_finished_{false};
  EventSink::ListenerId first_ = 0;
  std::thread emitter_;
};

TEST_F(EmitInProgress, AListenerRemovedMeanwhileIsNotCalledAndIsDroppedAtOnce) {
  std::atomic<int> calls{0};
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> alive = captured;
  auto second = handle_.listen("game", [&calls, captured](const std::string&) { ++calls; });
  // The listener's copy is now the only owner, so the weak pointer expires exactly when the
  // callback is destroyed.
  captured.reset();
  start_emit();
  handle_.unlisten(second);
  EXPECT_TRUE(alive.expired()) << "what the removed listener captured outlived unlisten";
  release_.open();
  emitter_.join();
  EXPECT_EQ(calls.load(), 0) << "the listener ran after it was removed";
}

TEST_F(EmitInProgress, UnlistenWaitsForTheCallInProgress) {
  start_emit();
  std::atomic<bool> returned{false};
  bool finished_at_return = false;
  std::thread remover([&] {
    handle_.unlisten(first_);
    // Read straight after unlisten returns; the join below makes the plain bool visible to the
    // test thread.
    finished_at_return = first_finished_;
    returned = true;
  });
  // Time for a remover that does not wait to return; one that waits is let go after it either way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  release_.open();
  remover.join();
  EXPECT_TRUE(finished_at_return) << "unlisten returned while the listener was still running";
}

}  // namespace
}  // namespace vexo::shell
