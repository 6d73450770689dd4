// A clock for tests: time stands still until the test moves it, and the tasks it wakes run on
// an io_context that the test drives from its own thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "support/async/clock.hpp"

namespace vexo::async {

class ManualClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z
  static constexpr WallTime default_wall_start{std::chrono::seconds(1767225600)};

  // Tasks that sleep on this clock must run on `io`, which nothing else runs.
  explicit ManualClock(asio::io_context& io, WallTime wall_start = default_wall_start);

  TimePoint now() const override;
  WallTime wall_now() const override;

  // Moves time forward by `duration`. Sleepers wake in deadline order (in arrival order for
  // one deadline), with the clock standing at their deadline, and everything they start runs
  // until it waits again before the next deadline is looked at; so a task that sleeps again
  // within the span wakes again within it. Call it from the test's thread, never from a task.
  void advance(Duration duration);
  // Runs every ready handler on the io_context, without moving time.
  void run_ready();
  // How many sleeps are waiting.
  std::size_t sleepers() const;

 protected:
  void arm(TimePoint deadline, std::shared_ptr<detail::Waiter<>> waiter) override;

 private:
  using Key = std::pair<TimePoint, std::uint64_t>;

  asio::io_context& io_;
  const WallTime wall_start_;
  const TimePoint start_;
  mutable std::mutex mutex_;
  TimePoint now_;
  std::uint64_t next_arrival_ = 0;
  std::map<Key, std::shared_ptr<detail::Waiter<>>> sleepers_;
};

}  // namespace vexo::async
