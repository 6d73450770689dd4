#include "shell/app_handle.hpp"

#include <vector>

namespace vexo::shell {

void AppHandle::emit(std::string_view event, const std::string& payload_json) {
  send_to_page(event, payload_json);
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, reg] : listeners_) {
      if (reg.event == event) targets.push_back(reg.listener);
    }
  }
  // Called without the lock, so a listener may register or remove listeners.
  for (const auto& listener : targets) listener(payload_json);
}

AppHandle::ListenerId AppHandle::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, Registration{std::move(event), std::move(listener)});
  return id;
}

void AppHandle::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace vexo::shell
