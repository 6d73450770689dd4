// A point where a fake's reply (or any other thread) waits until the test lets it go. Destroy it
// before the service that waits on it, so a still-closed gate never holds up the service's shutdown.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vexo::testkit {

class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vexo::testkit
