// The headless page bridge: a Unix socket (mode 0600) that carries one JSON object per line in both
// directions. It runs on a thread of its own; what a client sends is handed to `on_message`, and
// lines go out to one client or to all of them.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vexo::shell::headless {

class BridgeClient;

// Where a reply goes: the client that sent the message, as long as it is connected.
using ClientRef = std::weak_ptr<BridgeClient>;

class Bridge {
 public:
  // Called on the bridge's thread for every line that holds a JSON object.
  using OnMessage = std::function<void(ClientRef from, nlohmann::json message)>;

  // Listens at `path`, replacing a socket file left there; fails when the path holds anything else
  // or cannot be bound.
  Bridge(std::filesystem::path path, OnMessage on_message);
  // Disconnects every client, stops the thread and removes the socket file.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Writes `line` (a newline is added) to one client, or to every connected client. Safe from any
  // thread; lines to one client keep their order.
  void send(const ClientRef& to, std::string line);
  void broadcast(std::string line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo::shell::headless
