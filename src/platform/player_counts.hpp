// How many players are in each title and online in all, as the service last reported them.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace vexo::platform {

struct PlayerCounts {
  std::map<std::string, std::uint32_t> playing;  // title id to players, in byte order of the ids
  std::uint32_t online = 0;

  bool operator==(const PlayerCounts&) const = default;
};

constexpr auto json_record(std::type_identity<PlayerCounts>) {
  using namespace vexo::json;
  return record("PlayerCounts", field("playing", &PlayerCounts::playing),
                field("online", &PlayerCounts::online));
}

// The "presence" event's payload and snapshot.presence: {"playing":{...},"online":n}.
void serialize_player_counts(const PlayerCounts& counts, std::string& out);

}  // namespace vexo::platform
