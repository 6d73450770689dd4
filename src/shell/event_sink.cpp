#include "shell/event_sink.hpp"

#include <algorithm>
#include <utility>

#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::shell {

// One call of a listener by this thread, counted from before it starts until after it returns, so
// that unlisten can wait for it.
class EventSink::Call {
 public:
  Call(EventSink& sink, std::shared_ptr<Registration> registration)
      : sink_(sink), registration_(std::move(registration)) {
    std::lock_guard lock(sink_.mutex_);
    if (registration_->removed) return;
    registration_->callers.push_back(std::this_thread::get_id());
    started_ = true;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    if (!started_) return;
    Listener dropped;
    {
      std::lock_guard lock(sink_.mutex_);
      auto& callers = registration_->callers;
      callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
      // Removed while this call ran on this thread: nobody else is left to drop it.
      if (registration_->removed && callers.empty()) dropped = std::move(registration_->listener);
    }
    sink_.call_ended_.notify_all();
  }

  bool started() const { return started_; }
  void run(const std::string& payload_json) const { registration_->listener(payload_json); }
  // Whether this is the registration's first failure; marks it.
  bool first_failure() {
    std::lock_guard lock(sink_.mutex_);
    return !std::exchange(registration_->failed_before, true);
  }

 private:
  EventSink& sink_;
  std::shared_ptr<Registration> registration_;
  bool started_ = false;
};

namespace {

void log_failure(bool first, std::string_view message, std::string_view event) noexcept {
  try {
    const std::string err = Error::from_current().text();
    if (first) {
      log::warn(log::target::root, message, {{"event", event}, {"err", err}});
    } else {
      log::debug(log::target::root, message, {{"event", event}, {"err", err}});
    }
  } catch (...) {
    // Nothing is left to tell.
  }
}

}  // namespace

void EventSink::emit(std::string_view event, const std::string& payload_json) noexcept {
  try {
    send_to_page(event, payload_json);
  } catch (...) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !std::exchange(page_failed_before_, true);
    }
    log_failure(first, "an event could not be sent to the page", event);
  }
  std::vector<std::shared_ptr<Registration>> targets;
  try {
    std::lock_guard lock(mutex_);
    for (const auto& [id, reg] : listeners_) {
      if (reg->event == event) targets.push_back(reg);
    }
  } catch (...) {
    log_failure(true, "an event could not reach its listeners", event);
    return;
  }
  // Called without the lock, so a listener may register or remove listeners; one removed in the
  // meantime is skipped.
  for (auto& target : targets) {
    Call call(*this, std::move(target));
    if (!call.started()) continue;
    try {
      call.run(payload_json);
    } catch (...) {
      log_failure(call.first_failure(), "an event listener failed", event);
    }
  }
}

EventSink::ListenerId EventSink::listen(std::string event, Listener listener) {
  auto registration = std::make_shared<Registration>();
  registration->event = std::move(event);
  registration->listener = std::move(listener);
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, std::move(registration));
  return id;
}

void EventSink::unlisten(ListenerId id) {
  Listener dropped;
  std::unique_lock lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  std::shared_ptr<Registration> registration = std::move(it->second);
  listeners_.erase(it);
  registration->removed = true;
  // A call by this very thread cannot end while it waits here: only the others are waited for.
  const auto self = std::this_thread::get_id();
  auto others_done = [&] {
    const auto& callers = registration->callers;
    return std::all_of(callers.begin(), callers.end(), [&](std::thread::id t) { return t == self; });
  };
  call_ended_.wait(lock, others_done);
  if (registration->callers.empty()) dropped = std::move(registration->listener);
  lock.unlock();
}

}  // namespace vexo::shell
