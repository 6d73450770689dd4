// A cancel flag shared between the one who cancels and the work that stops: an atomic boolean
// that also wakes the waits watching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vexo::async {

namespace detail {
struct CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> watchers;
};
}  // namespace detail

class CancelFlag {
 public:
  // A fresh flag, not cancelled. Copies share it.
  CancelFlag() : state_(std::make_shared<detail::CancelState>()) {}
  // A flag that nobody can cancel; cancel() on it does nothing.
  static CancelFlag none() { return CancelFlag(nullptr); }

  // Sets the flag and calls every watcher once. Later calls do nothing.
  void cancel() const;
  bool cancelled() const { return state_ && state_->cancelled.load(std::memory_order_acquire); }
  // The same flag (or both none).
  bool operator==(const CancelFlag& other) const = default;

  // Stops watching when destroyed or reset.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    ~Watch() { reset(); }
    void reset();

   private:
    friend class CancelFlag;
    Watch(std::weak_ptr<detail::CancelState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
  };
  // Calls fn once when the flag is cancelled, unless the watch ends first; calls it at once, on
  // this thread, when the flag already is. fn runs on the cancelling thread and must not block.
  [[nodiscard]] Watch watch(std::function<void()> fn) const;

 private:
  explicit CancelFlag(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace vexo::async
