#include "support/async/cancel.hpp"

namespace vexo::async {

void CancelFlag::cancel() const {
  if (!state_) return;
  std::map<std::uint64_t, std::function<void()>> watchers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    watchers.swap(state_->watchers);
  }
  // Outside the lock: a watcher may end its own watch or another.
  for (auto& [id, fn] : watchers) fn();
}

CancelFlag::Watch CancelFlag::watch(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load(std::memory_order_relaxed)) {
      const std::uint64_t id = state_->next_id++;
      state_->watchers.emplace(id, std::move(fn));
      return Watch(state_, id);
    }
  }
  fn();
  return {};
}

CancelFlag::Watch& CancelFlag::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void CancelFlag::Watch::reset() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->watchers.erase(id_);
  }
  state_.reset();
}

}  // namespace vexo::async
