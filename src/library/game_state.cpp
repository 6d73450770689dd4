#include "library/game_state.hpp"

#include "support/json/json.hpp"

namespace vexo::library {

void serialize_game_state(const GameState& state, std::string& out) { json::write(out, state); }

}  // namespace vexo::library
