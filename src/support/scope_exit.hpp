// Teardown by scope: runs a function when the scope ends, however it ends (return, exception, or a
// coroutine frame destroyed while it waits).
#pragma once

#include <utility>

namespace vexo {

// The function must not throw: it may run while an exception unwinds.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { run(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // Runs it now, where the normal path wants it in a given order; it does not run again.
  void run() noexcept {
    if (!armed_) return;
    armed_ = false;
    fn_();
  }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace vexo
