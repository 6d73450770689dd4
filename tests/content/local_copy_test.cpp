#include "content/local_copy.hpp"

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/content/zstd_frames.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo::content {
namespace {

using test_support::sample_bytes;

using testkit::error_text;

// An installed file that holds the chunk at an odd offset, with other bytes before and after it; the
// chunk spans several of the reader's blocks.
struct Installed {
  testkit::TempDir dir;
  std::filesystem::path path = dir / "game.pak";
  std::string before = sample_bytes(12345, 1, false);
  std::string chunk_bytes = sample_bytes((2 << 20) + 17, 2, false);
  std::string after = sample_bytes(999, 3, false);
  Chunk chunk{
      .hash = crypto::sha256_hex(chunk_bytes), .size = chunk_bytes.size(), .compression = Compression::Zstd};
  LocalCopy copy{path, before.size(), chunk_bytes.size()};

  Installed() { fs::write_atomic(path, before + chunk_bytes + after); }
};

TEST(LocalCopy, ReadsTheChunkWhereTheIndexSays) {
  const Installed f;
  EXPECT_EQ(read_local_copy(f.copy, f.chunk), f.chunk_bytes);
  // The chunk may end exactly at the end of the file.
  fs::write_atomic(f.path, f.before + f.chunk_bytes);
  EXPECT_EQ(read_local_copy(f.copy, f.chunk), f.chunk_bytes);
}

// The installed file can have been replaced since the plan was made: what is no file is refused at once.
TEST(LocalCopy, WhatIsNoRegularFileIsRefusedAtOnce) {
  const Installed f;
  for (testkit::Planted planted : testkit::every_planted) {
    SCOPED_TRACE(testkit::name_of(planted));
    testkit::plant(f.path, planted);
    EXPECT_EQ(testkit::within_a_second(f.path,
                                       [&] { return error_text([&] { read_local_copy(f.copy, f.chunk); }); }),
              "is not a regular file");
  }
}

TEST(LocalCopy, WrongLengthIsRefusedWithoutOpeningTheFile) {
  const Installed f;
  for (std::uint64_t length : {f.chunk.size - 1, f.chunk.size + 1, std::uint64_t{0}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(error_text([&] {
                read_local_copy({f.dir / "not there", 0, length}, f.chunk);
              }),
              "local copy is the wrong length");
  }
}

TEST(LocalCopy, RefusesWhatTheFileDoesNotHold) {
  const Installed f;
  std::string upper_hash = f.chunk.hash;
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Chunk capitals = f.chunk;
  capitals.hash = upper_hash;
  const std::uint64_t file_size = f.before.size() + f.chunk_bytes.size() + f.after.size();
  struct Case {
    const char* name;
    LocalCopy copy;
    Chunk chunk;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no such file", {f.dir / "not there", 0, f.chunk.size}, f.chunk, "No such file or directory"},
      {"a folder", {f.dir.path(), 0, f.chunk.size}, f.chunk, "Is a directory"},
      {"file ends inside the chunk",
       {f.path, file_size - f.chunk.size + 1, f.chunk.size},
       f.chunk,
       "unexpected end of file"},
      {"offset past the end", {f.path, file_size + 100, f.chunk.size}, f.chunk, "unexpected end of file"},
      {"offset beyond any file", {f.path, ~std::uint64_t{0} - 5, f.chunk.size}, f.chunk, "Invalid argument"},
      {"other bytes",
       {f.path, f.before.size() + 1, f.chunk.size},
       f.chunk,
       "local copy does not hash to the chunk it is supposed to be"},
      {"hash in capitals", f.copy, capitals, "local copy does not hash to the chunk it is supposed to be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { read_local_copy(c.copy, c.chunk); }), c.text);
  }
}

TEST(LocalCopy, EmptyChunk) {
  const Installed f;
  EXPECT_EQ(read_local_copy({f.path, 5, 0}, {.hash = crypto::sha256_hex(""), .size = 0}), "");
}

}  // namespace
}  // namespace vexo::content
