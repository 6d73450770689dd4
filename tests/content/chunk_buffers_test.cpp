/*
 * Checks that ChunkBuffers hands back the memory of returned strings without their contents, up to
 * a count and a largest capacity, here two buffers of 1 MiB.
 */
#include "content/chunk_buffers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::content {
namespace {

std::string with_room(std::size_t n) {
  std::string s(n, 'x');
  return s;
}

TEST(ChunkBuffers, KeepsTheRoomOfBuffersGivenBackWithinItsLimits) {
  ChunkBuffers buffers(2, 1 << 20);
  EXPECT_EQ(buffers.take().capacity(), std::string().capacity()) << "nothing kept yet";

  std::string given = with_room(1 << 20);
  // Moving a string this long passes on its heap block, so an equal address later proves reuse.
  const char* room = given.data();
  buffers.give(std::move(given));
  std::string taken = buffers.take();
  EXPECT_TRUE(taken.empty()) << "the contents are dropped";
  EXPECT_EQ(taken.data(), room) << "the same room comes back";
  // A buffer that is taken out no longer counts as kept.
  EXPECT_EQ(buffers.kept(), 0u);

  // Past the largest room, or past the count, a buffer is not kept.
  buffers.give(with_room((1 << 20) + 1));
  EXPECT_EQ(buffers.kept(), 0u);
  for (int i = 0; i < 3; ++i) buffers.give(with_room(1000));
  EXPECT_EQ(buffers.kept(), 2u);
  buffers.release();
  EXPECT_EQ(buffers.kept(), 0u);
}

}  // namespace
}  // namespace vexo::content
