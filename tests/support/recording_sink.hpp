// An event sink for tests: records every event sent to the page.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/event_sink.hpp"

namespace vexo::testkit {

class RecordingSink : public shell::EventSink {
 public:
  struct Sent {
    std::string event;
    std::string payload;
  };

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The payloads of one event, oldest first.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : sent_) {
      if (s.event == event) out.push_back(s.payload);
    }
    return out;
  }
  // Forgets what was sent so far.
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 protected:
  void send_to_page(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(event), payload_json});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace vexo::testkit
