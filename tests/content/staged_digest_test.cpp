#include "content/staged_digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/crypto.hpp"
#include "support/error.hpp"

namespace vexo::content {
namespace {

// A file of chunks with the given sizes (and `extra` bytes past them), its bytes distinct
// everywhere so that any byte taken from the wrong place changes the digest.
struct Layout {
  File file;
  std::string bytes;
  std::vector<std::uint64_t> offsets;
};

Layout layout(const std::vector<std::uint64_t>& sizes, std::uint64_t extra = 0) {
  Layout out;
  std::uint64_t offset = 0;
  for (const auto size : sizes) {
    out.offsets.push_back(offset);
    out.file.chunks.push_back(Chunk{std::string(64, 'a'), size, size, Compression::None});
    offset += size;
  }
  out.file.size = offset + extra;
  for (std::uint64_t i = 0; i < out.file.size; ++i)
    out.bytes.push_back(static_cast<char>((i * 131 + 7) % 251));
  return out;
}

std::string chunk_bytes(const Layout& l, std::uint64_t index) {
  return l.bytes.substr(l.offsets[index], l.file.chunks[index].size);
}

// Feeds the digest: the staging file's bytes (`disk`) for whatever it asks to read, and this run's
// chunks in `order`; gives the hex digest.
std::string digest_of(const Layout& l, const std::set<std::uint64_t>& staged,
                      const std::vector<std::uint64_t>& order, const std::string& disk) {
  StagedDigest digest(l.file, staged);
  auto read_disk = [&] {
    while (auto range = digest.next_from_disk()) {
      // In two pieces, as a reader with a small buffer would.
      const auto half = range->length / 2;
      digest.add_from_disk(*range, std::string_view(disk).substr(range->offset, half));
      digest.add_from_disk(*range, std::string_view(disk).substr(range->offset + half, range->length - half));
      digest.end_disk_range(*range);
    }
  };
  read_disk();
  for (const auto index : order) {
    EXPECT_FALSE(digest.complete());
    digest.add(index, chunk_bytes(l, index));
    read_disk();
  }
  EXPECT_TRUE(digest.complete());
  EXPECT_EQ(digest.waiting(), 0u);
  return digest.finish_hex();
}

TEST(StagedDigest, EqualsTheWholeFilesHashWhateverTheOrderAndWhateverWasStagedBefore) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t extra;
    std::set<std::uint64_t> staged;
    std::vector<std::uint64_t> order;
  };
  const Case cases[] = {
      {"in order", {10, 20, 30, 5}, 0, {}, {0, 1, 2, 3}},
      {"reversed", {10, 20, 30, 5}, 0, {}, {3, 2, 1, 0}},
      {"shuffled", {7, 7, 7, 7, 7, 7}, 0, {}, {2, 0, 5, 1, 4, 3}},
      {"resumed prefix", {10, 20, 30, 5}, 0, {0, 1}, {3, 2}},
      {"resumed with holes", {4, 8, 12, 16, 20, 24}, 0, {0, 2, 3, 5}, {4, 1}},
      {"everything staged before", {10, 20}, 0, {0, 1}, {}},
      {"bytes past the chunks", {10, 20}, 9, {1}, {0}},
      {"no chunks at all", {}, 33, {}, {}},
      {"empty", {}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = layout(c.sizes, c.extra);
    EXPECT_EQ(digest_of(l, c.staged, c.order, l.bytes), crypto::sha256_hex(l.bytes));
  }
}

TEST(StagedDigest, AChunkStagedBeforeThatChangedOnDiskChangesTheDigest) {
  const Layout l = layout({10, 20, 30});
  std::string disk = l.bytes;
  disk[15] ^= 1;  // inside chunk 1, which the earlier run staged
  EXPECT_NE(digest_of(l, {1}, {0, 2}, disk), crypto::sha256_hex(l.bytes));
  // A change where this run writes is not read: those bytes come from the chunks themselves.
  EXPECT_EQ(digest_of(l, {1}, {2, 0},
                      [&] {
                        std::string other = l.bytes;
                        other[3] ^= 1;
                        return other;
                      }()),
            crypto::sha256_hex(l.bytes));
}

TEST(StagedDigest, ChunksAheadOfTheOrderWaitAndTheirBuffersComeBackOnceIn) {
  const Layout l = layout({5, 5, 5, 5});
  StagedDigest digest(l.file, {});
  digest.add(2, chunk_bytes(l, 2));
  digest.add(3, chunk_bytes(l, 3));
  EXPECT_EQ(digest.waiting(), 2u);
  EXPECT_TRUE(digest.take_spent().empty());
  EXPECT_FALSE(digest.next_from_disk());
  digest.add(0, chunk_bytes(l, 0));
  EXPECT_EQ(digest.waiting(), 2u);
  EXPECT_EQ(digest.take_spent().size(), 1u);
  digest.add(1, chunk_bytes(l, 1));
  EXPECT_EQ(digest.waiting(), 0u);
  EXPECT_EQ(digest.take_spent().size(), 3u);
  EXPECT_TRUE(digest.complete());
  EXPECT_EQ(digest.finish_hex(), crypto::sha256_hex(l.bytes));
}

// Memory stays bounded when one chunk is slow: past the waiting room a chunk's bytes are let go
// and read back from the staging file, where they were written, once the order reaches them.
TEST(StagedDigest, ChunksPastTheWaitingRoomAreReadFromTheStagingFile) {
  const Layout l = layout({5, 6, 7, 8, 9});
  StagedDigest digest(l.file, {}, 1);
  digest.add(4, chunk_bytes(l, 4));
  digest.add(2, chunk_bytes(l, 2));
  digest.add(3, chunk_bytes(l, 3));
  EXPECT_EQ(digest.waiting(), 1u);
  EXPECT_EQ(digest.take_spent().size(), 2u);  // those of 2 and 3, at once
  digest.add(0, chunk_bytes(l, 0));
  digest.add(1, chunk_bytes(l, 1));
  const auto range = digest.next_from_disk();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->offset, 11u);
  EXPECT_EQ(range->length, 15u);
  EXPECT_EQ(range->chunks, 2u);
  digest.add_from_disk(*range, std::string_view(l.bytes).substr(11, 15));
  digest.end_disk_range(*range);
  EXPECT_FALSE(digest.next_from_disk());
  EXPECT_EQ(digest.waiting(), 0u);
  ASSERT_TRUE(digest.complete());
  EXPECT_EQ(digest.finish_hex(), crypto::sha256_hex(l.bytes));
}

TEST(StagedDigest, RefusesAChunkTwiceAndAnEarlyFinish) {
  const Layout l = layout({5, 5, 5});
  StagedDigest digest(l.file, {1});
  digest.add(0, chunk_bytes(l, 0));
  EXPECT_THROW(digest.add(0, chunk_bytes(l, 0)), Error);
  EXPECT_THROW(digest.add(1, chunk_bytes(l, 1)), Error);  // staged before: read from disk instead
  EXPECT_THROW(digest.finish_hex(), Error);
}

}  // namespace
}  // namespace vexo::content
