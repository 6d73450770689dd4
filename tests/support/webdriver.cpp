#include "tests/support/webdriver.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/crypto.hpp"

namespace vexo::testkit {

namespace {

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::vector<shell::EnvChange>& env, const std::string& binary,
                                   const std::vector<std::string>& args) {
  port_ = free_port();
  driver_ = shell::Process::spawn(shell::SpawnOptions{.program = "WebKitWebDriver",
                                                      .args = {"--port=" + std::to_string(port_)},
                                                      .env = env,
                                                      .search_path = true,
                                                      .quiet = true});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      if (get("/status").value("ready", false)) break;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("WebKitWebDriver never came up");
      if (driver_->try_wait()) throw std::runtime_error("WebKitWebDriver ended at start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  nlohmann::json options = {{"binary", binary}, {"args", args}};
  nlohmann::json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto value = request("POST", "/session", capabilities.dump());
  session_ = value.at("sessionId").get<std::string>();
}

WebDriverSession::~WebDriverSession() {
  try {
    if (!session_.empty()) request("DELETE", "/session/" + session_, "");
  } catch (const std::exception&) {
    // The driver stops the launcher with its session; when that fails the kill below ends both.
  }
  if (driver_ && !driver_->try_wait()) {
    driver_->kill(SIGTERM);
    driver_->wait();
  }
}

nlohmann::json WebDriverSession::get(const std::string& path) {
  return request("GET", session_.empty() ? path : "/session/" + session_ + path, "");
}

nlohmann::json WebDriverSession::post(const std::string& path, const nlohmann::json& body) {
  return request("POST", "/session/" + session_ + path, body.dump());
}

nlohmann::json WebDriverSession::execute_async(const std::string& script) {
  return post("/execute/async", {{"script", script}, {"args", nlohmann::json::array()}});
}

std::string WebDriverSession::screenshot_png() {
  auto png = crypto::base64_decode(get("/screenshot").get<std::string>());
  if (!png) throw std::runtime_error("the screenshot is not base64");
  return *png;
}

nlohmann::json WebDriverSession::request(const std::string& method, const std::string& path,
                                         const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string response;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("WebDriver request failed: ") + curl_easy_strerror(rc));
  auto reply = nlohmann::json::parse(response, nullptr, false);
  if (!reply.is_object() || !reply.contains("value")) throw std::runtime_error("WebDriver said: " + response);
  const auto& value = reply["value"];
  if (value.is_object() && value.contains("error"))
    throw std::runtime_error("WebDriver " + method + " " + path + ": " + value.dump());
  return value;
}

}  // namespace vexo::testkit
