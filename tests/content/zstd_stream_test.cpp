/*
 * Decodes zstd frames whole through decompress_chunk and piece by piece through ZstdStream, and
 * compares the output or the exact error text. Each run is given the size the manifest states,
 * which works as a cap: passing it is an error, staying under it is not. A stream is fed the
 * stored bytes in order and then finished, and input that stops inside a frame gets an error text
 * of its own.
 */
#include "content/zstd_stream.hpp"

#include "support/error.hpp"
#include "tests/content/zstd_frames.hpp"
#include "tests/support/error_of.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <string>
#include <vector>

namespace vexo::content {
namespace {

using test_support::sample_bytes;
using test_support::zero_bomb;
using test_support::zstd_frame;

using testkit::error_text;

// piece must be above zero, or the loop never advances. Errors from feed and finish pass through,
// so the failure tests use this too; with empty input the loop does nothing and finish alone has
// to object.
std::string fed_in_pieces(std::string_view stored, std::size_t piece, std::uint64_t expected_size) {
  ZstdStream stream(expected_size);
  std::string seen;
  for (std::size_t i = 0; i < stored.size(); i += piece) seen += stream.feed(stored.substr(i, piece));
  std::string out = stream.finish();
  EXPECT_EQ(seen, out) << "the views returned by feed must add up to the output";
  return out;
}

// Three frames of different kinds: with and without a content size in the header, and an empty one.
struct MultiFrame {
  std::string a = sample_bytes(300 * 1024, 1);
  std::string b = sample_bytes(70 * 1024 + 3, 2, false);
  // Members are initialised in declaration order, so a and b must stay above this one. The empty
  // frame comes once the output already has its full size, and must still be accepted.
  std::string stored = zstd_frame(a) + zstd_frame(b, {.level = 1, .content_size = false}) + zstd_frame("");
  std::string expected = a + b;
};

TEST(ZstdStream, DecodesConcatenatedFramesWhateverThePieces) {
  const MultiFrame m;
  EXPECT_EQ(decompress_chunk(m.stored, m.expected.size()), m.expected);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, std::size_t{65537}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(fed_in_pieces(m.stored, piece, m.expected.size()), m.expected);
  }
}

TEST(ZstdStream, DecodesIntoTheRoomItIsGiven) {
  const MultiFrame m;
  for (std::size_t piece : {std::size_t{7}, m.stored.size()}) {
    SCOPED_TRACE(piece);
    // Room left over from a larger chunk, still holding its bytes.
    std::string room(m.expected.size() + 5000, '#');
    // Taken before the move: a string this long keeps its heap buffer when moved, so finding the
    // same address on the result shows that the output was not moved to another buffer.
    const char* at = room.data();
    ZstdStream stream(m.expected.size(), std::move(room));
    for (std::size_t i = 0; i < m.stored.size(); i += piece)
      stream.feed(std::string_view(m.stored).substr(i, piece));
    const std::string out = stream.finish();
    EXPECT_EQ(out, m.expected);
    EXPECT_EQ(out.data(), at);
  }
}

TEST(ZstdStream, InputThatEndsInsideAFrameIsIncomplete) {
  const MultiFrame m;
  const std::string first = zstd_frame(m.a);
  struct Case {
    const char* name;
    std::string stored;
  };
  // first is made with the same options as the first frame in m.stored, so first.size() + 10 lands
  // ten bytes into the second frame.
  const std::vector<Case> cases = {
      {"empty input", ""},
      {"part of the magic number", first.substr(0, 3)},
      {"header only", first.substr(0, 6)},
      {"inside a block", first.substr(0, first.size() / 2)},
      {"last byte missing", first.substr(0, first.size() - 1)},
      {"second frame cut short", m.stored.substr(0, first.size() + 10)},
      {"a few bytes after the last frame", first + "\x28\xb5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { decompress_chunk(c.stored, m.expected.size()); }),
              "decompress the chunk: incomplete frame");
    EXPECT_EQ(error_text([&] { fed_in_pieces(c.stored, 5, m.expected.size()); }),
              "decompress the chunk: incomplete frame");
  }
}

TEST(ZstdStream, LibraryErrorsCarryTheLibrarysName) {
  const std::string bytes = sample_bytes(50000, 3);
  std::string corrupt = zstd_frame(bytes, {.checksum = true});
  // The blocks still decode in full; only the comparison with the checksum stored after them
  // fails.
  corrupt[corrupt.size() - 1] ^= 0x55;  // the checksum's last byte
  struct Case {
    const char* name;
    std::string stored;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"garbage after a frame", zstd_frame(bytes) + "not a frame", "Unknown frame descriptor"},
      {"no frame at all", "plain text, not zstd", "Unknown frame descriptor"},
      {"checksum mismatch", corrupt, "Restored data doesn't match checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { decompress_chunk(c.stored, bytes.size()); }),
              "decompress the chunk: " + c.text);
  }
}

TEST(ZstdStream, StopsAsSoonAsTheOutputPassesTheSize) {
  const std::string bytes = sample_bytes(3 << 20, 4);
  // The header states 3 MiB; the decoder must not take it at its word and decode it all.
  EXPECT_EQ(error_text([&] { decompress_chunk(zstd_frame(bytes), 1 << 20); }),
            "chunk is more than 1048576 bytes, the manifest says 1048576");
  // Exactly the size passes; one byte less in the manifest does not.
  EXPECT_EQ(decompress_chunk(zstd_frame(bytes), bytes.size()), bytes);
  EXPECT_EQ(
      error_text([&] { decompress_chunk(zstd_frame(bytes), bytes.size() - 1); }),
      fmt::format("chunk is more than {} bytes, the manifest says {}", bytes.size() - 1, bytes.size() - 1));
  // A chunk that decodes to less is not this decoder's to judge: the length check comes after.
  EXPECT_EQ(decompress_chunk(zstd_frame(bytes), bytes.size() + 1).size(), bytes.size());
}

// Linux reports this in KiB, as a high-water mark that never falls, so the difference between two
// calls shows only growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ZstdStream, MemoryStaysBoundedForAFrameThatDecodesToFarMore) {
  // The hand-built frame has to decode when the size allows it, or the refusals below could come
  // from a malformed frame.
  ASSERT_EQ(decompress_chunk(zero_bomb(3), 3 * 128 * 1024), std::string(3 * 128 * 1024, '\0'));
  // 256 KiB of input that would decode to 8 GiB.
  const std::string bomb = zero_bomb(64 * 1024);
  constexpr std::uint64_t size = 1 << 20;
  const long before = peak_rss_kib();

  EXPECT_EQ(error_text([&] { decompress_chunk(bomb, size); }),
            "chunk is more than 1048576 bytes, the manifest says 1048576");

  ZstdStream stream(size);
  std::string fed_ok;
  std::size_t i = 0;
  const std::string text = error_text([&] {
    // i lives outside the lambda so that it still tells which piece threw. The first 1000 bytes
    // hold 6 of header and 248 whole blocks, 31 MiB once decoded, far past the 1 MiB cap.
    for (; i < bomb.size(); i += 1000) stream.feed(std::string_view(bomb).substr(i, 1000));
  });
  EXPECT_EQ(text, "chunk is more than 1048576 bytes, the manifest says 1048576");
  EXPECT_EQ(i, 0u) << "the first piece alone passes the size";
  EXPECT_LE(stream.decoded(), size + 1);

  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "peak memory grew by more than 64 MiB";
}

TEST(ZstdStream, ExtremeSizes) {
  // Zero is a real limit and does not mean unknown: an empty frame fits it, one byte does not.
  EXPECT_EQ(decompress_chunk(zstd_frame(""), 0), "");
  EXPECT_EQ(error_text([&] { decompress_chunk(zstd_frame("x"), 0); }),
            "chunk is more than 0 bytes, the manifest says 0");
  // No room is counted past the largest size.
  EXPECT_EQ(decompress_chunk(zstd_frame("abc"), UINT64_MAX), "abc");
}

}  // namespace
}  // namespace vexo::content
