/*
 * Exercises event dispatch through a recording handle: an emitted payload goes into the page's
 * record and to listeners registered under the same event name, and removing a listener ends its
 * deliveries while the page still gets later events.
 */
#include "shell/app_handle.hpp"

#include <gtest/gtest.h>

#include "tests/support/recording_handle.hpp"

namespace vexo::shell {
namespace {

TEST(AppHandle, EventsReachThePageAndMatchingListeners) {
  testkit::RecordingHandle handle;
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

TEST(AppHandle, AListenerMayRemoveItselfWhileCalled) {
  testkit::RecordingHandle handle;
  int calls = 0;
  // Declared before the listener so that the lambda can capture it by reference; the real id is in
  // place before the first emit.
  AppHandle::ListenerId id = 0;
  id = handle.listen("game", [&](const std::string&) {
    ++calls;
    handle.unlisten(id);
  });
  handle.emit("game", "{}");
  handle.emit("game", "{}");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vexo::shell
