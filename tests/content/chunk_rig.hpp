// Chunks for the chunk-fetching tests: their bytes, manifest entry and stored form, and a way to run a
// fetch through its retry pauses on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "content/chunk.hpp"
#include "support/crypto.hpp"
#include "tests/content/content_rig.hpp"
#include "tests/content/zstd_frames.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::testkit {

struct StoredChunk {
  std::string bytes;
  content::Chunk chunk;
  std::string stored;  // as the content network keeps it
  std::string path;    // chunks/xx/<hash>.zst or .bin

  StoredChunk(std::size_t size, std::uint32_t seed, content::Compression compression)
      : bytes(content::test_support::sample_bytes(size, seed)),
        chunk{crypto::sha256_hex(bytes), size, 0, compression},
        stored(compression == content::Compression::Zstd ? content::test_support::zstd_frame(bytes) : bytes),
        path(content::chunk_path(chunk)) {
    chunk.stored_size = stored.size();
  }
};

// Runs the task to its end; whenever everything waits for a pause, the clock moves 100 ms. A sleeper
// wakes with the clock at its own deadline, so times taken while it runs are exact.
template <typename T>
T run_through_pauses(EndpointRig& rig, boost::asio::awaitable<T> task) {
  auto pending = rig.start(std::move(task));
  while (!pending->finished) {
    rig.pump_until([&] { return pending->finished || rig.clock.sleepers() > 0; });
    if (!pending->finished) rig.clock.advance(std::chrono::milliseconds(100));
  }
  return pending->get();
}

// When each request of a route arrived, on the manual clock, counted from `start`.
class ArrivalTimes {
 public:
  ArrivalTimes(async::Clock& clock) : clock_(clock), start_(clock.now()) {}
  void note() {
    std::lock_guard lock(mutex_);
    times_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_));
  }
  std::vector<std::chrono::milliseconds> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  async::Clock& clock_;
  const async::Clock::TimePoint start_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> times_;
};

}  // namespace vexo::testkit
