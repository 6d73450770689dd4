// Everything the development service knows, in memory. The service runs on one thread, so
// routes and timers touch this without locks.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http/message.hpp"
#include "tools/devkit/websocket_link.hpp"

namespace vexo::devservice {

struct Options {
  std::uint16_t port = 0;
  // How long a sign-in waits before the service approves it by itself.
  std::chrono::milliseconds approve_after{3000};
  // The scripted friends' rhythm: going online and offline, joining and leaving a game.
  std::chrono::milliseconds friend_period{15000};
};

struct PendingLogin {
  std::string poll_secret;
  std::string flow;
  std::chrono::steady_clock::time_point approve_at;
  std::chrono::steady_clock::time_point expires_at;
};

// One open gateway connection with its own sequence numbers.
struct GatewayLink {
  std::shared_ptr<devkit::WebSocketLink> link;
  std::uint64_t seq = 0;
};

struct DevState {
  Options options;
  std::string base_url;  // "http://127.0.0.1:PORT"
  boost::asio::any_io_executor executor;

  // Content network objects by path below "/content/", and the service's own documents.
  std::map<std::string, std::string> objects;
  std::string catalog_body;
  std::map<std::string, std::string> pointers;  // "title/channel" -> channel pointer JSON
  std::set<std::string> titles;

  nlohmann::json player;
  std::map<std::string, PendingLogin> logins;  // by login id
  std::set<std::string> session_tokens;
  std::set<std::string> refresh_tokens;

  std::vector<nlohmann::json> friends;   // Friend records, by gamename
  std::vector<nlohmann::json> incoming;  // Request records
  std::vector<nlohmann::json> outgoing;
  std::map<std::string, std::vector<nlohmann::json>> conversations;  // friend id -> messages, oldest first
  std::map<std::string, std::uint32_t> unread;
  std::uint64_t next_id = 1;
  nlohmann::json own_presence;  // the last presence the player's launcher sent

  std::vector<std::weak_ptr<GatewayLink>> gateway;

  std::string new_id(std::string_view prefix) { return std::string(prefix) + std::to_string(next_id++); }
};

// "Bearer <session token>" of a signed-in player. Nothing when the header is missing; false when
// it names no live session.
std::optional<bool> bearer_valid(const DevState& state, const http::Request& request);

// The refusal the real service gives a request without a live session.
http::Response unauthorised();

// The time in the service's own form, "2026-12-16T19:40:00Z".
std::string now_text();

}  // namespace vexo::devservice
