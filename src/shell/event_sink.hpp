// Where the parts' events go: to the page and to in-process listeners. Every part holds it by
// reference; the shell implementation (window, headless) is the application's one, decides how the
// page gets them, and outlives every part and task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexo::shell {

class EventSink {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;
  using ListenerId = std::uint64_t;

  virtual ~EventSink() = default;

  // Sends the event with its payload (JSON text) to the page, then to every in-process listener of
  // that event. Safe from any thread; a listener must not block. Never throws: a page or listener that
  // fails misses this event alone, the others still get it, and the first failure of each is logged
  // at warn (later ones at debug, so a broken listener cannot flood the log).
  void emit(std::string_view event, const std::string& payload_json) noexcept;

  ListenerId listen(std::string event, Listener listener);
  // Once this returns the listener is never called again and what it captured is gone: it waits
  // while another thread is calling it. A listener may remove itself (or another one) while it is
  // called; the one removing itself is dropped when its call returns. An unknown id changes nothing.
  void unlisten(ListenerId id);

 protected:
  // Delivers one event to the page; called outside the listener lock.
  virtual void send_to_page(std::string_view event, const std::string& payload_json) = 0;

 private:
  struct Registration {
    std::string event;
    Listener listener;
    bool removed = false;
    bool failed_before = false;
    // The threads calling the listener now (a thread twice when an emit runs inside a listener).
    std::vector<std::thread::id> callers;
  };
  class Call;

  std::mutex mutex_;
  std::condition_variable call_ended_;
  ListenerId next_id_ = 1;
  bool page_failed_before_ = false;
  std::map<ListenerId, std::shared_ptr<Registration>> listeners_;
};

}  // namespace vexo::shell
