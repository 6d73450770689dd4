// The game link: one WebSocket per running game, greeted with the player and the friends list,
// fed with the friends and chat events, and reading the game's requests.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "localapi/link_outbox.hpp"
#include "localapi/state.hpp"
#include "support/http/message.hpp"
#include "support/http/websocket.hpp"

namespace vexo::async {
class Clock;
}

namespace vexo::localapi {

// The bounds of one game link, so that a game that misbehaves costs the launcher a bounded
// amount of memory and never holds a link's teardown for ever.
struct GameLinkLimits {
  // Frame bytes queued for the game and not yet written; one more frame past it ends the link.
  std::size_t queued_bytes = 32 * 1024 * 1024;
  // A write that moves no byte for this long ends the link.
  std::chrono::steady_clock::duration write_stall = std::chrono::seconds(30);
  // Requests of one game that call the service at the same time; later ones wait in order.
  std::size_t requests = 16;
  // After a protocol error the link ends at most this long after our close, whether or not
  // the game answers it.
  std::chrono::steady_clock::duration close_wait = std::chrono::seconds(5);
};

struct GameLinkSettings {
  async::Clock& clock;  // every link's waits; lives as long as the server
  GameLinkLimits limits{};
};

// GET "/ws": the handshake checks, then the secret (header, else the query key "secret"), then
// the 101 and the link's own task.
boost::asio::awaitable<http::Response> ws_handler(LocalApiState state, GameLinkSettings settings,
                                                  http::Request request);

// The whole life of one link, from the count going up to the count going down.
boost::asio::awaitable<void> run_game_link(http::WebSocket ws, LocalApiState state,
                                           GameLinkSettings settings);

}  // namespace vexo::localapi
