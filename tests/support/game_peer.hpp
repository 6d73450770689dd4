// A game on the far side of a launcher's local API, as one the launcher started would be: it finds
// the launcher through launcher.json and holds a game link on "/ws", driven from a test loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http/websocket_client.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::testkit {

// What launcher.json names.
struct LauncherAddress {
  std::uint16_t port = 0;
  std::string secret;
};

// launcher.json in the discovery folder of this temporary folder (the launcher's runtime folder or TMPDIR).
LauncherAddress read_lockfile(const std::filesystem::path& temp);

class GamePeer {
 public:
  // Opens "ws://127.0.0.1:PORT" + target, with "Authorization: Bearer " + bearer when one is given.
  GamePeer(TestLoop& loop, std::uint16_t port, const std::string& target, std::optional<std::string> bearer);

  // The next message's text, or "<not text>" for a close or binary message.
  std::string read();
  void send(std::string text);
  // Our closing handshake.
  void close();
  // Drops the connection without a closing handshake. The abort runs on the test loop, so it is
  // run now, or the server never sees the connection go.
  void drop();
  // Reads until the link ends; the texts read on the way.
  std::vector<std::string> read_to_end();

 private:
  TestLoop& loop_;
  std::unique_ptr<http::WebSocketClient> client_;
};

}  // namespace vexo::testkit
