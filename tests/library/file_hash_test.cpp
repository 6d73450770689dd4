#include "library/file_hash.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/crypto.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/planted_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::library {
namespace {

struct FileHash : ::testing::Test {
  std::string hash(const std::filesystem::path& path) {
    return async::block_on(runtime.executor(), hash_local_file(runtime, path));
  }
  std::optional<std::string> hash_in(const std::filesystem::path& dir, const std::string& rel,
                                     std::uint64_t size) {
    return async::block_on(runtime.executor(), hash_file_in_of_size(runtime, dir, rel, size));
  }
  void put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testkit::TempDir temp;
  async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(FileHash, EmptySmallAndSeveralBuffersLong) {
  put(temp / "empty", "");
  EXPECT_EQ(hash(temp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  put(temp / "abc", "abc");
  EXPECT_EQ(hash(temp / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Past two buffers and not a multiple of one: every piece counts, in order.
  std::string big(2 * hash_read_size + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  put(temp / "big", big);
  EXPECT_EQ(hash(temp / "big"), crypto::sha256_hex(big));
  // Several turns of pieces on the blocking threads, the last one short: a piece hashed twice, out
  // of its place or not at all changes the digest.
  std::string longer(3 * hash_pieces_at_once * hash_read_size + 777, '\0');
  for (std::size_t i = 0; i < longer.size(); ++i)
    longer[i] = static_cast<char>((i / hash_read_size) * 31 + i % 251);
  put(temp / "longer", longer);
  EXPECT_EQ(hash(temp / "longer"), crypto::sha256_hex(longer));
  std::string exact(hash_read_size, 'x');
  put(temp / "exact", exact);
  EXPECT_EQ(hash(temp / "exact"), crypto::sha256_hex(exact));
}

TEST_F(FileHash, FailuresNameTheFileOrGiveTheReason) {
  const auto missing = temp / "missing";
  EXPECT_EQ(testkit::error_text([&] { hash(missing); }),
            "read " + missing.string() + ": No such file or directory");
  if (::geteuid() != 0) {
    put(temp / "locked", "x");
    ::chmod((temp / "locked").c_str(), 0);
    EXPECT_EQ(testkit::error_text([&] { hash(temp / "locked"); }),
              "read " + (temp / "locked").string() + ": Permission denied");
  }
  // What is no file (a FIFO would hold the open up, a device never ends) is refused at once.
  for (testkit::Planted planted : testkit::every_planted) {
    SCOPED_TRACE(testkit::name_of(planted));
    const auto path = temp / "planted";
    testkit::plant(path, planted);
    EXPECT_EQ(testkit::within_a_second(path, [&] { return testkit::error_text([&] { hash(path); }); }),
              "read " + path.string() + ": is not a regular file");
  }
  // A folder opens but cannot be read: the reason alone.
  EXPECT_EQ(testkit::error_text([&] { hash(temp.path()); }), "Is a directory");
}

// The length is looked at before anything is read; lengths around a piece and a turn of pieces, where
// the first turn (the one that also opens the file) ends or the file ends with it.
TEST_F(FileHash, InAFolderOnlyAFileOfTheGivenLengthIsHashed) {
  const auto dir = temp / "game";
  std::filesystem::create_directories(dir / "data");
  const std::size_t turn = hash_pieces_at_once * hash_read_size;
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, hash_read_size - 1, hash_read_size,
                                   turn - 1, turn, turn + 1, 2 * turn + hash_read_size + 3}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
      bytes[i] = static_cast<char>((i / hash_read_size) * 17 + i % 253);
    put(dir / "data/file", bytes);
    EXPECT_EQ(hash_in(dir, "data/file", length), crypto::sha256_hex(bytes));
    EXPECT_EQ(hash_in(dir, "data/file", length + 1), std::nullopt);
    if (length > 0) {
      EXPECT_EQ(hash_in(dir, "data/file", length - 1), std::nullopt);
    }
  }

  // Nothing there, a link in its place or on the way: never read, whatever the link leads to.
  put(dir / "real", "abc");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::filesystem::create_directory_symlink(dir / "data", dir / "linked");
  EXPECT_EQ(hash_in(dir, "missing", 0), std::nullopt);
  EXPECT_EQ(hash_in(dir, "link", 3), std::nullopt);
  EXPECT_EQ(hash_in(dir, "linked/file", std::filesystem::file_size(dir / "data/file")), std::nullopt);
  EXPECT_EQ(hash_in(dir, "real", 3), crypto::sha256_hex("abc"));
  EXPECT_EQ(hash_in(temp / "no-such-folder", "real", 3), std::nullopt);

  // A FIFO has the length of an empty file, and is refused at its open as hash_file_in refuses it.
  testkit::plant(dir / "fifo", testkit::Planted::fifo);
  EXPECT_EQ(testkit::within_a_second(dir / "fifo",
                                     [&] { return testkit::error_text([&] { hash_in(dir, "fifo", 0); }); }),
            "read " + (dir / "fifo").string() + ": is not a regular file");
}

}  // namespace
}  // namespace vexo::library
