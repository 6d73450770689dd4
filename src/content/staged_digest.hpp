// The SHA-256 of a release file as it is put together in its staging file, taken from the bytes of
// each chunk as it is staged, in the file's order, so the finished file is never read back. Chunks
// that finish ahead of the file's order wait here until those before them are in; chunks that an
// earlier run staged (the journal lists them) are read from the staging file once, when the file's
// order reaches them, never taken on trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/manifest.hpp"
#include "support/crypto.hpp"

namespace vexo::content {

class StagedDigest {
 public:
  // A range of the staging file whose bytes were there before this run, next in the file's order.
  struct DiskRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t chunks = 0;  // how many chunks the range covers (0 for the part past the chunks)
  };

  // `staged`: the chunk positions already in the staging file when this run began. At most
  // `max_waiting` chunks wait in memory for an earlier one.
  StagedDigest(const File& file, const std::set<std::uint64_t>& staged, std::size_t max_waiting = 6);

  // A chunk this run has just put into the staging file, with the bytes written; it goes into the
  // digest at once when it is next in order, else it waits for those before it. When too many
  // wait already, its bytes are let go and read from the staging file (still in the system's cache)
  // when the order reaches them.
  void add(std::uint64_t index, std::string bytes);
  // The bytes of the staging file to read next, when the file's order has come to chunks staged
  // before this run (or to the bytes past the last chunk); nothing while it waits for a chunk of
  // this run.
  std::optional<DiskRange> next_from_disk() const;
  // A piece of the range next_from_disk gave, read from the staging file, in order.
  void add_from_disk(const DiskRange& range, std::string_view bytes);
  // The range is all in.
  void end_disk_range(const DiskRange& range);

  // Chunks this run has staged that wait for an earlier one.
  std::size_t waiting() const { return waiting_.size(); }
  // The buffers of chunks already in the digest, for use again.
  std::vector<std::string> take_spent();
  // Whether every byte of the file is in.
  bool complete() const;
  // The 64 lowercase hex digits; only once complete.
  std::string finish_hex();

 private:
  void drain();

  std::vector<std::uint64_t> sizes_;  // of each chunk, in order
  std::uint64_t file_size_ = 0;
  std::size_t max_waiting_ = 0;
  std::set<std::uint64_t> staged_;
  std::map<std::uint64_t, std::string> waiting_;
  std::vector<std::string> spent_;
  std::uint64_t next_ = 0;       // the next chunk position to go in
  std::uint64_t offset_ = 0;     // bytes of the file in so far
  std::uint64_t disk_done_ = 0;  // bytes of the current disk range in so far
  crypto::Sha256 sha_;
};

}  // namespace vexo::content
