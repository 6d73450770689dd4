#include "platform/player_counts.hpp"

#include "support/json/json.hpp"

namespace vexo::platform {

void serialize_player_counts(const PlayerCounts& counts, std::string& out) { json::write(out, counts); }

}  // namespace vexo::platform
