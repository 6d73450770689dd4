#include "support/async/change_counter.hpp"

#include "support/error.hpp"

#include <algorithm>
#include <utility>

namespace vexo::async {

void ChangeCounter::bump() {
  std::vector<std::shared_ptr<Wait>> woken;
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = count_.load(std::memory_order_relaxed) + 1;
    count_.store(count, std::memory_order_release);
    woken.swap(waiters_);
  }
  // Outside the lock: a completion posts, and a waiter cancelled meanwhile is simply done.
  for (auto& waiter : woken) waiter->complete(count);
}

asio::awaitable<std::uint64_t> ChangeCounter::changed_from(std::uint64_t seen, CancelFlag cancel) {
  if (cancel.cancelled()) throw cancelled_error();
  if (const std::uint64_t now = load(); now != seen) co_return now;
  auto initiate = [this, seen, cancel](auto handler) {
    // The flag is copied out first: this function object may be gone once the waiter completes.
    CancelFlag flag = cancel;
    auto waiter = Wait::make(std::move(handler));
    // A cancelled wait leaves the list at once, so the list holds only live ones.
    waiter->on_cancel([this, cancelled = waiter.get()] { withdraw(cancelled); });
    std::uint64_t changed = 0;
    {
      std::lock_guard lock(mutex_);
      if (waiter->done()) return;
      changed = count_.load(std::memory_order_relaxed);
      if (changed == seen) waiters_.push_back(waiter);
    }
    if (changed != seen) {
      waiter->complete(changed);
      return;
    }
    waiter->watch(flag);
  };
  co_return co_await detail::suspend<void(std::exception_ptr, std::uint64_t)>(std::move(initiate));
}

std::size_t ChangeCounter::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void ChangeCounter::withdraw(const Wait* cancelled) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(),
                         [cancelled](const auto& waiter) { return waiter.get() == cancelled; });
  if (it != waiters_.end()) waiters_.erase(it);
}

}  // namespace vexo::async
