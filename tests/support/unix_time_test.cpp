#include "support/unix_time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vexo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UnixSeconds, DropsFractionsAndClampsBefore1970) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_seconds(epoch + seconds(1700000000) + milliseconds(999)), 1700000000);
  EXPECT_EQ(unix_seconds(epoch), 0);
  EXPECT_EQ(unix_seconds(epoch - milliseconds(500)), 0);
  EXPECT_EQ(unix_seconds(epoch - seconds(86400)), 0);
}

}  // namespace
}  // namespace vexo
