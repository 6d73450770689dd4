// A game's running state: the runner's "game" event and each element of the snapshot's games.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vexo::library {

struct GameState {
  std::string title;
  bool running = false;
  std::optional<std::uint32_t> pid;  // none once the game has ended
  std::uint64_t linked = 0;          // games linked to the local API

  bool operator==(const GameState&) const = default;
};

constexpr auto json_record(std::type_identity<GameState>) {
  using namespace vexo::json;
  return record("GameState", field("title", &GameState::title), field("running", &GameState::running),
                field("pid", &GameState::pid), field("linked", &GameState::linked));
}

void serialize_game_state(const GameState& state, std::string& out);

}  // namespace vexo::library
