// A count that moves on at each change of something, for tasks that must act on the next change
// without asking again and again: `co_await counter.changed_from(seen, stop)` sleeps until then.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "support/async/cancel.hpp"
#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

// The counter must outlive its waiting tasks.
class ChangeCounter {
 public:
  ChangeCounter() = default;
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  std::uint64_t load() const { return count_.load(std::memory_order_acquire); }

  // Moves the count on by one and wakes every task waiting for a count other than the old one.
  void bump();

  // The count, as soon as it differs from `seen` (at once when it already does); a Cancelled
  // error when `cancel` is cancelled first.
  asio::awaitable<std::uint64_t> changed_from(std::uint64_t seen, CancelFlag cancel = CancelFlag::none());

  // Tasks waiting for a change.
  std::size_t waiting() const;

 private:
  using Wait = detail::Waiter<std::uint64_t>;
  void withdraw(const Wait* cancelled);

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> count_{0};  // written under mutex_, read anywhere
  std::vector<std::shared_ptr<Wait>> waiters_;
};

}  // namespace vexo::async
