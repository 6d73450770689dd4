/*
 * Checks that a chunk is released only after its decoded size and its SHA-256 match the manifest,
 * whether it is stored plain or as zstd. decode_chunk takes the stored bytes whole, while
 * ChunkDecoder is fed piece by piece and gives the result or the last errors in finish. The
 * refusal tests run both ways and expect the same message, so where the input is split must not
 * matter.
 */
#include "content/chunk_decoder.hpp"

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "tests/content/zstd_frames.hpp"
#include "tests/support/error_of.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

namespace vexo::content {
namespace {

using test_support::sample_bytes;
using test_support::zstd_frame;

using testkit::error_text;

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string decoded_in_pieces(std::string_view stored, const Chunk& chunk, std::size_t piece) {
  ChunkDecoder decoder(chunk);
  // substr shortens the last piece by itself when fewer than piece bytes are left.
  for (std::size_t i = 0; i < stored.size(); i += piece) decoder.feed(stored.substr(i, piece));
  return decoder.finish();
}

// Every way of decoding: whole, and in pieces of sizes that cross the decoder's internal boundaries.
std::vector<std::string> decoded_every_way(const std::string& stored, const Chunk& chunk) {
  std::vector<std::string> texts;
  // The size check runs only if decoding does not throw; otherwise the error's text is what is
  // kept. The result has four texts, one for the whole input and one for each piece size.
  texts.push_back(error_text([&] { EXPECT_EQ(decode_chunk(stored, chunk).size(), chunk.size); }));
  for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{131075}}) {
    texts.push_back(
        error_text([&] { EXPECT_EQ(decoded_in_pieces(stored, chunk, piece).size(), chunk.size); }));
  }
  return texts;
}

// Holds 204811 bytes, their digest and a compressed form. The compressed form is two frames in a
// row, the second without its content size, so a decoder must go on after the first frame and
// cannot rely on a declared length. The members build on bytes, which must stay first.
struct Sample {
  std::string bytes = sample_bytes(200 * 1024 + 11, 7);
  std::string digest = crypto::sha256_hex(bytes);
  std::string zstd =
      zstd_frame(bytes.substr(0, 1000)) + zstd_frame(bytes.substr(1000), {.content_size = false});
};

TEST(ChunkDecoder, GivesTheChunkOnceSizeAndDigestPass) {
  const Sample s;
  for (Compression compression : {Compression::None, Compression::Zstd}) {
    SCOPED_TRACE(compression_name(compression));
    const std::string& stored = compression == Compression::Zstd ? s.zstd : s.bytes;
    const Chunk chunk{.hash = s.digest, .size = s.bytes.size(), .compression = compression};
    EXPECT_EQ(decode_chunk(stored, chunk), s.bytes);
    for (std::size_t piece : {std::size_t{1}, std::size_t{4099}})
      EXPECT_EQ(decoded_in_pieces(stored, chunk, piece), s.bytes);
  }
}

TEST(ChunkDecoder, StoredSizeIsNeverCompared) {
  const Sample s;
  // None of these values is the real stored length, and decoding still succeeds for both kinds of
  // storage.
  for (std::uint64_t stored_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(stored_size);
    EXPECT_EQ(decode_chunk(s.bytes, {.hash = s.digest, .size = s.bytes.size(), .stored_size = stored_size}),
              s.bytes);
    EXPECT_EQ(decode_chunk(s.zstd, {.hash = s.digest,
                                    .size = s.bytes.size(),
                                    .stored_size = stored_size,
                                    .compression = Compression::Zstd}),
              s.bytes);
  }
}

TEST(ChunkDecoder, RefusesTheWrongChunk) {
  const Sample s;
  const std::string other = crypto::sha256_hex("other");
  const std::uint64_t n = s.bytes.size();
  // The chunk's fields stand in the table itself: GCC 12 at -O3 cannot follow a nested aggregate built
  // from designated initialisers there and reports it as read before it is set.
  struct Case {
    const char* name;
    std::string hash;
    std::uint64_t size;
    std::string text;
  };
  // The first two cases carry the right digest and still fail, so the size is judged before the
  // hash. Messages show only the first 12 characters of a digest. The last case shows that the
  // comparison is case-sensitive: the same digest in capitals is refused.
  const std::vector<Case> cases = {
      {"shorter than the manifest says", s.digest, n + 5,
       fmt::format("chunk is {} bytes, the manifest says {}", n, n + 5)},
      {"longer than the manifest says", s.digest, n - 5,
       fmt::format("chunk is more than {} bytes, the manifest says {}", n - 5, n - 5)},
      {"other digest", other, n,
       fmt::format("chunk hashes to {}, expected {}", s.digest.substr(0, 12), other.substr(0, 12))},
      {"hash in capitals", upper(s.digest), n,
       fmt::format("chunk hashes to {}, expected {}", s.digest.substr(0, 12), upper(s.digest).substr(0, 12))},
  };
  for (const auto& c : cases) {
    for (Compression compression : {Compression::None, Compression::Zstd}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, compression_name(compression)));
      const Chunk chunk{.hash = c.hash, .size = c.size, .compression = compression};
      const std::string& stored = compression == Compression::Zstd ? s.zstd : s.bytes;
      std::string expected = c.text;
      // A stored chunk is measured, not cut off: its bytes are counted past the size, never kept.
      if (compression == Compression::None && chunk.size < n) {
        expected = fmt::format("chunk is {} bytes, the manifest says {}", n, chunk.size);
      }
      const auto texts = decoded_every_way(stored, chunk);
      for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], expected) << "way " << i;
    }
  }
}

TEST(ChunkDecoder, DecodingErrorsAreUnderDecompressTheChunk) {
  const Sample s;
  const Chunk chunk{.hash = s.digest, .size = s.bytes.size(), .compression = Compression::Zstd};
  // Without the last three bytes the second frame never ends, and this is reported before any size
  // or digest mismatch.
  for (const std::string& text : decoded_every_way(s.zstd.substr(0, s.zstd.size() - 3), chunk)) {
    EXPECT_EQ(text, "decompress the chunk: incomplete frame");
  }
  // Both frames are complete here, so the decoder looks for a third one and finds bytes that do
  // not start a frame.
  for (const std::string& text : decoded_every_way(s.zstd + "junk after the frames", chunk)) {
    EXPECT_EQ(text, "decompress the chunk: Unknown frame descriptor");
  }
  // A "none" chunk is never decompressed, even when its bytes are a zstd frame.
  const std::string frame = zstd_frame(s.bytes);
  // Compression is left at its default, which is none; size and hash therefore describe the frame
  // itself, and it comes back byte for byte.
  EXPECT_EQ(decode_chunk(frame, {.hash = crypto::sha256_hex(frame), .size = frame.size()}), frame);
}

}  // namespace
}  // namespace vexo::content
