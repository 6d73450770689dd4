/*
 * Plays the game's side of the link from a test: each WebSocket operation is an awaitable that
 * run_pumped runs to its end on the test's loop, so the calls look blocking to the test.
 * read_lockfile gives the port and secret that a test can hand to the constructor, which connects
 * before it returns.
 */
#include "tests/support/game_peer.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "support/error.hpp"
#include "support/fs.hpp"

namespace vexo::testkit {

LauncherAddress read_lockfile(const std::filesystem::path& temp) {
  const auto lockfile = nlohmann::json::parse(fs::read_file(temp / "vexo-launcher" / "launcher.json"));
  return {lockfile.at("port").get<std::uint16_t>(), lockfile.at("secret").get<std::string>()};
}

GamePeer::GamePeer(TestLoop& loop, std::uint16_t port, const std::string& target,
                   std::optional<std::string> bearer)
    : loop_(loop) {
  http::WebSocketOptions options;
  // Without a bearer the header is left out altogether, not sent empty.
  if (bearer) options.headers.add("Authorization", "Bearer " + *bearer);
  client_ = loop_.run_pumped(
      http::WebSocketClient::connect(fmt::format("ws://127.0.0.1:{}{}", port, target), std::move(options)));
}

std::string GamePeer::read() {
  auto message = loop_.run_pumped(client_->read());
  return message.kind == http::WebSocketMessage::Kind::Text ? message.data : "<not text>";
}

void GamePeer::send(std::string text) { loop_.run_pumped(client_->write_text(std::move(text))); }

void GamePeer::close() { loop_.run_pumped(client_->close()); }

void GamePeer::drop() {
  client_->abort();
  loop_.run_ready();
}

std::vector<std::string> GamePeer::read_to_end() {
  std::vector<std::string> texts;
  for (;;) {
    try {
      auto message = loop_.run_pumped(client_->read());
      // A close or binary message ends the reading just as an Error does, so the caller gets the
      // same texts whether the link was closed or broke.
      if (message.kind != http::WebSocketMessage::Kind::Text) return texts;
      texts.push_back(std::move(message.data));
    } catch (const Error&) {
      return texts;
    }
  }
}

}  // namespace vexo::testkit
