/*
 * Checks that player counts always serialize to the same JSON text, that reading accepts unordered
 * and repeated titles, and that a platform hands out the counts stored in it. The JSON tests go
 * through one helper that turns counts into text, so they compare exact bytes, not parsed values.
 */
#include "platform/player_counts.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/account.hpp"
#include "support/json/json.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::platform {
namespace {

std::string written(const PlayerCounts& counts) {
  std::string out;
  serialize_player_counts(counts, out);
  return out;
}

TEST(PlayerCountsJson, WrittenWithTitlesInByteOrder) {
  EXPECT_EQ(written(PlayerCounts{}), R"({"playing":{},"online":0})");

  PlayerCounts counts;
  // Inserted out of order on purpose: by bytes the empty title comes first, B (0x42) precedes a
  // (0x61), and a precedes ab. A zero count is still written.
  counts.playing["b"] = 3;
  counts.playing["a"] = 4294967295u;
  counts.playing["B"] = 0;
  counts.playing["ab"] = 1;
  counts.playing[""] = 2;
  counts.online = 17;
  EXPECT_EQ(written(counts), R"({"playing":{"":2,"B":0,"a":4294967295,"ab":1,"b":3},"online":17})");
}

TEST(PlayerCountsJson, ReadBackOutOfOrderWithTheLaterDuplicate) {
  // z appears twice, so 5 replaces 1.
  auto counts = json::read_or_throw<PlayerCounts>(R"({"playing":{"z":1,"a":2,"z":5},"online":9})");
  EXPECT_EQ(written(counts), R"({"playing":{"a":2,"z":5},"online":9})");
}

TEST(PlatformHolder, CopiesTheStoredCounts) {
  testkit::TestLoop loop;
  auto handle = std::make_shared<testkit::RecordingSink>();
  auto account = std::make_shared<account::Account>(*handle, nullptr, "secrets");
  Platform platform(*handle, nullptr, account, "http://127.0.0.1:1");
  EXPECT_EQ(platform.account, account);

  EXPECT_EQ(loop.run(current_player_counts(platform)), PlayerCounts{});

  PlayerCounts stored;
  stored.playing["t1"] = 12;
  stored.online = 30;
  *platform.counts.try_write().value() = stored;
  EXPECT_EQ(loop.run(current_player_counts(platform)), stored);
}

}  // namespace
}  // namespace vexo::platform
