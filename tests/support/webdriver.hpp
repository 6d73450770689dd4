// A small WebDriver client for the window tests: WebKitWebDriver on a free loopback port, one session
// whose browser is the launcher itself (started with --automation), and the few commands the tests use.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/process.hpp"

namespace vexo::testkit {

class WebDriverSession {
 public:
  // Starts the driver with `env` (the launcher inherits it) and opens a session on `binary args`.
  WebDriverSession(const std::vector<shell::EnvChange>& env, const std::string& binary,
                   const std::vector<std::string>& args);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // The command's "value"; throws with the driver's error for a failed command.
  nlohmann::json get(const std::string& path);
  nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
  // Runs `script` as an asynchronous script: its last argument is the callback that ends it.
  nlohmann::json execute_async(const std::string& script);
  std::string current_url() { return get("/url").get<std::string>(); }
  std::string screenshot_png();

 private:
  nlohmann::json request(const std::string& method, const std::string& url, const std::string& body);

  std::uint16_t port_ = 0;
  std::optional<shell::Process> driver_;
  std::string session_;
};

}  // namespace vexo::testkit
