// The signed-in player's profile as the session service sends it (an object, as the rest of its
// reply); the page and the games get the same eleven keys in this order.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::account {

struct Player {
  std::string id;
  std::string vexo_uuid;
  std::string gamename;
  std::string gametag;
  std::string game_id;
  std::string avatar_url;
  std::vector<std::string> roles;
  std::int64_t level = 0;
  std::int64_t xp = 0;
  std::int64_t xp_into_level = 0;
  std::int64_t xp_for_next_level = 0;

  bool operator==(const Player&) const = default;
};

constexpr auto json_record(std::type_identity<Player>) {
  using namespace vexo::json;
  return record("Player", object_only, field("id", &Player::id), field("vexo_uuid", &Player::vexo_uuid),
                field("gamename", &Player::gamename), field("gametag", &Player::gametag),
                field("game_id", &Player::game_id), field("avatar_url", &Player::avatar_url),
                field("roles", &Player::roles), field("level", &Player::level), field("xp", &Player::xp),
                field("xp_into_level", &Player::xp_into_level),
                field("xp_for_next_level", &Player::xp_for_next_level));
}

}  // namespace vexo::account
