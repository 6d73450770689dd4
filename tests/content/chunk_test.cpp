/*
 * Checks the pure functions on a chunk's manifest entry: the hash format check, the path built
 * from the hash, the comparison of received bytes with the entry, and the limit on a reply body.
 * Tables of cases pair each input with the exact error text, so a change of wording or of the
 * order of checks shows up here. The path function runs the hash check itself, while verification
 * compares with whatever hash it is given.
 */
#include "content/chunk.hpp"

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

const std::string good_hash = crypto::sha256_hex("chunk");

// Each é is two bytes in UTF-8, so n characters make 2n bytes. That lets a test tell a limit
// counted in bytes from one counted in characters.
std::string e_acute(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xc3\xa9";
  return out;
}

TEST(ChunkHash, OnlySixtyFourLowercaseHexDigitsPass) {
  EXPECT_NO_THROW(check_chunk_hash(good_hash));
  struct Case {
    const char* name;
    std::string hash;
  };
  std::string capitals = good_hash;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last four cases are 64 bytes long, as are the capitals, so they must fail on their
  // characters. The NUL is appended as a char, which keeps it and the digits after it in the
  // string.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one character", "a"},
      {"63 digits", good_hash.substr(1)},
      {"65 digits", good_hash + "0"},
      {"capitals", capitals},
      {"not hex", std::string(64, 'g')},
      {"a path in it", "../" + good_hash.substr(3)},
      {"non-ASCII, 64 bytes", e_acute(32)},
      {"NUL inside", good_hash.substr(0, 10) + '\0' + good_hash.substr(11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(check_chunk_hash(c.hash), Error);
    EXPECT_THROW(chunk_path({.hash = c.hash}), Error) << "no path is formed from a bad hash";
  }
  // The 16 characters given are shown as 12. Below, each byte that is not valid UTF-8 is replaced
  // by its own U+FFFD, so two bad bytes give two marks.
  EXPECT_EQ(error_text([] { check_chunk_hash("ABCDEF0123456789"); }),
            "the chunk hash \"ABCDEF012345\" is not 64 lowercase hexadecimal digits");
  EXPECT_EQ(error_text([] { check_chunk_hash("\xff\xfe"); }),
            "the chunk hash \"\xef\xbf\xbd\xef\xbf\xbd\" is not 64 lowercase hexadecimal digits");
}

TEST(ChunkPath, NamesTheFolderAndTheExtension) {
  EXPECT_EQ(chunk_path({.hash = good_hash, .compression = Compression::Zstd}),
            "chunks/" + good_hash.substr(0, 2) + "/" + good_hash + ".zst");
  EXPECT_EQ(chunk_path({.hash = good_hash, .compression = Compression::None}),
            "chunks/" + good_hash.substr(0, 2) + "/" + good_hash + ".bin");
}

// The text is 20 bytes long. In "longer than stated" both size and hash are wrong and the size is
// reported, which fixes the order of the two checks.
TEST(VerifyChunk, SizeThenDigest) {
  const std::string bytes = "the bytes of a chunk";
  const std::string digest = crypto::sha256_hex(bytes);
  std::string capitals = digest;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The chunk's fields stand in the table itself: GCC 12 at -O3 cannot follow a nested aggregate built
  // from designated initialisers there and reports it as read before it is set.
  struct Case {
    const char* name;
    std::string hash;
    std::uint64_t size;
    std::string text;
  };
  // "(no error)" is what error_text gives when nothing is thrown. The expected hash is cut like
  // the actual one: 14 é are shown as 12, which is 24 of their 28 bytes.
  const std::vector<Case> cases = {
      {"right", digest, bytes.size(), "(no error)"},
      {"shorter than stated", digest, 21, "chunk is 20 bytes, the manifest says 21"},
      {"longer than stated", good_hash, 19, "chunk is 20 bytes, the manifest says 19"},
      {"other digest", good_hash, 20,
       fmt::format("chunk hashes to {}, expected {}", digest.substr(0, 12), good_hash.substr(0, 12))},
      {"capitals never match", capitals, 20,
       fmt::format("chunk hashes to {}, expected {}", digest.substr(0, 12), capitals.substr(0, 12))},
      // The cut to 12 characters keeps whole characters.
      {"non-ASCII expected hash", e_acute(14), 20,
       fmt::format("chunk hashes to {}, expected {}", digest.substr(0, 12), e_acute(12))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { verify_chunk(bytes, {.hash = c.hash, .size = c.size}); }), c.text);
  }
}

TEST(ChunkBodyCap, AdmitsWhatASoundPublisherStoresWhateverStoredSizeSays) {
  // Random bytes at a high level come out larger than they went in.
  const std::string bytes = sample_bytes(1 << 20, 5, false);
  const std::string stored = zstd_frame(bytes, {.level = 19});
  // Without this the test would prove nothing: the stored form has to be larger than the content
  // for a limit based on the content size alone to be too small.
  ASSERT_GT(stored.size(), bytes.size());
  // A stored size that is absent (0), right, or far too low (10) must all leave room for the real
  // body.
  for (std::uint64_t stored_size : {std::uint64_t{0}, std::uint64_t{stored.size()}, std::uint64_t{10}}) {
    SCOPED_TRACE(stored_size);
    EXPECT_GE(
        chunk_body_cap({.size = bytes.size(), .stored_size = stored_size, .compression = Compression::Zstd}),
        stored.size());
    EXPECT_GE(chunk_body_cap({.size = bytes.size(), .stored_size = stored_size}), bytes.size());
  }
  // A larger stored size is believed, up to the ceiling.
  EXPECT_GE(chunk_body_cap({.size = 10, .stored_size = 50 << 20, .compression = Compression::Zstd}),
            50u << 20);
  // With nothing stated, a 10-byte chunk gets less than 2 MiB, not the full ceiling.
  EXPECT_LT(chunk_body_cap({.size = 10, .stored_size = 0, .compression = Compression::Zstd}), 2u << 20);
  // Starts at the ceiling and goes up to the largest 64-bit value, where adding any margin would
  // wrap round to a small limit. Size and stored size are each tried alone, and both must end at
  // exactly max_chunk_body.
  for (std::uint64_t big : {max_chunk_body, max_chunk_body + 1, std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    SCOPED_TRACE(big);
    EXPECT_EQ(chunk_body_cap({.size = big, .compression = Compression::Zstd}), max_chunk_body);
    EXPECT_EQ(chunk_body_cap({.size = 1, .stored_size = big}), max_chunk_body);
  }
}

}  // namespace
}  // namespace vexo::content
