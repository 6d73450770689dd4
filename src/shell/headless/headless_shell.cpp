#include "shell/headless/headless_shell.hpp"

#include "support/error.hpp"
#include "support/json/writer.hpp"
#include "support/log.hpp"

#include <fmt/format.h>

namespace vexo::shell::headless {

// A window is its three flags. It starts shown, not minimised and focused, as a freshly opened
// window does.
class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void unminimize() override {
    std::lock_guard lock(mutex_);
    state_.minimized = false;
  }
  void show() override {
    std::lock_guard lock(mutex_);
    state_.visible = true;
  }
  void set_focus() override {
    std::lock_guard lock(mutex_);
    state_.focused = true;
  }
  void hide() override {
    std::lock_guard lock(mutex_);
    state_.visible = false;
    state_.focused = false;
  }
  void minimize() {
    std::lock_guard lock(mutex_);
    state_.minimized = true;
    state_.focused = false;
  }
  WindowState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  WindowState state_{.visible = true, .minimized = false, .focused = true};
};

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

class BridgeResponder : public Responder {
 public:
  BridgeResponder(std::function<void(std::string)> send, nlohmann::json id)
      : send_(std::move(send)), id_(std::move(id)) {}
  void resolve(std::string value_json) override { answer("ok", value_json); }
  void reject(std::string value_json) override { answer("err", value_json); }

 private:
  void answer(std::string_view key, const std::string& value_json) {
    send_("{\"id\":" + id_.dump() + ",\"" + std::string(key) + "\":" + value_json + "}");
  }
  std::function<void(std::string)> send_;
  nlohmann::json id_;
};

std::string window_state_json(const WindowState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return fmt::format("{{\"visible\":{},\"minimized\":{},\"focused\":{}}}", b(s.visible), b(s.minimized),
                     b(s.focused));
}

std::optional<std::string> string_member(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

HeadlessShell::HeadlessShell(std::vector<WindowConfig> windows) : window_configs_(std::move(windows)) {}

std::shared_ptr<HeadlessShell> HeadlessShell::create(std::vector<WindowConfig> windows,
                                                     const std::filesystem::path& bridge_path) {
  auto shell = std::shared_ptr<HeadlessShell>(new HeadlessShell(std::move(windows)));
  // The bridge's thread calls back into the shell, which outlives it (the destructor stops it).
  auto bridge = std::make_unique<Bridge>(
      bridge_path,
      [raw = shell.get()](ClientRef from, nlohmann::json message) { raw->on_bridge_message(from, message); });
  std::lock_guard lock(shell->bridge_mutex_);
  shell->bridge_ = std::move(bridge);
  return shell;
}

HeadlessShell::~HeadlessShell() {
  std::lock_guard lock(bridge_mutex_);
  bridge_.reset();
}

void HeadlessShell::open_start_windows() {
  std::lock_guard lock(windows_mutex_);
  for (const auto& config : window_configs_) {
    if (config.create_at_start)
      windows_.emplace(config.label, std::make_shared<HeadlessWindow>(config.label));
  }
}

void HeadlessShell::run_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
      if (exit_code_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
}

int HeadlessShell::returned_code() {
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void HeadlessShell::create_tray(TraySpec spec) { tray_ = std::move(spec); }

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_one();
}

void HeadlessShell::set_second_instance_handler(std::function<void()> handler) {
  second_instance_ = std::move(handler);
}

void HeadlessShell::send_to_page(std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(bridge_mutex_);
  if (bridge_) bridge_->broadcast("{\"event\":" + json_string(event) + ",\"payload\":" + payload_json + "}");
}

void HeadlessShell::on_bridge_message(const ClientRef& from, const nlohmann::json& message) {
  if (message.contains("shell")) return on_shell_event(from, message);
  auto command = string_member(message, "cmd");
  if (!command || !message.contains("id")) {
    log::debug(log::target::root, "the bridge ignored a message without cmd and id");
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) args = *it;
  auto send = [weak = weak_from_this(), from](std::string line) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->bridge_mutex_);
      if (self->bridge_) self->bridge_->send(from, std::move(line));
    }
  };
  auto responder = std::make_shared<BridgeResponder>(std::move(send), message.at("id"));
  post([this, invoke = Invoke{std::move(*command), std::move(args), std::move(responder)}]() mutable {
    if (!handlers_.invoke || !handlers_.invoke(invoke))
      invoke.responder->reject(json_string(command_not_found(invoke.command)));
  });
}

void HeadlessShell::on_shell_event(const ClientRef& from, const nlohmann::json& message) {
  auto kind = string_member(message, "shell").value_or("");
  if (kind == "window") {
    if (!message.contains("id")) return;
    post([this, from, id = message.at("id")] {
      auto main = window("main");
      std::string line = "{\"id\":" + id.dump() + ",";
      line += main ? "\"ok\":" + window_state_json(main->state())
                   : "\"err\":" + json_string("there is no window main");
      line += "}";
      std::lock_guard lock(bridge_mutex_);
      if (bridge_) bridge_->send(from, std::move(line));
    });
  } else if (kind == "close_requested") {
    post([this] { request_close("main"); });
  } else if (kind == "minimize") {
    post([this] {
      if (auto main = std::static_pointer_cast<HeadlessWindow>(window("main"))) main->minimize();
    });
  } else if (kind == "tray_menu") {
    post([this, id = string_member(message, "id").value_or("")] {
      if (tray_ && tray_->on_menu_event) tray_->on_menu_event(id);
    });
  } else if (kind == "tray_click") {
    auto name = string_member(message, "button").value_or("left");
    auto button = name == "right"    ? MouseButton::right
                  : name == "middle" ? MouseButton::middle
                                     : MouseButton::left;
    post([this, button] {
      if (!tray_ || !tray_->on_icon_event) return;
      // A click comes as its press and then its release, as a pointer delivers it.
      tray_->on_icon_event(TrayIconEvent{TrayIconEvent::Kind::click, button, ButtonState::down});
      tray_->on_icon_event(TrayIconEvent{TrayIconEvent::Kind::click, button, ButtonState::up});
    });
  } else if (kind == "second_instance") {
    post([this] {
      if (second_instance_) second_instance_();
    });
  } else {
    log::debug(log::target::root, "the bridge ignored an unknown shell event", {{"kind", kind}});
  }
}

void HeadlessShell::request_close(const std::string& label) {
  auto target = window(label);
  if (!target) return;
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (handlers_.window_event) handlers_.window_event(*target, event);
  if (event.close_prevented) return;
  bool last;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  WindowEvent destroyed{WindowEvent::Kind::destroyed};
  if (handlers_.window_event) handlers_.window_event(*target, destroyed);
  if (last) exit(0);
}

}  // namespace vexo::shell::headless
