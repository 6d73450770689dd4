// The session service's replies. Every key is optional and takes its default when missing;
// unknown keys are skipped, a repeated key or a value of the wrong JSON type (null included,
// except where a member is optional) fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json/record.hpp"

namespace vexo::account {

// The signed-in player's profile. The launcher keeps the level and experience figures as
// given and passes them on; every written form has all eleven keys in this order.
struct Player {
  std::string id{};
  std::string vexo_uuid{};
  std::string gamename{};
  std::string gametag{};
  std::string game_id{};
  std::string avatar_url{};
  std::vector<std::string> roles{};
  std::int64_t level = 0;
  std::int64_t xp = 0;
  std::int64_t xp_into_level = 0;
  std::int64_t xp_for_next_level = 0;

  bool operator==(const Player&) const = default;
};

constexpr auto json_record(std::type_identity<Player>) {
  using namespace vexo::json;
  return record("Player", field("id", &Player::id), field("vexo_uuid", &Player::vexo_uuid),
                field("gamename", &Player::gamename), field("gametag", &Player::gametag),
                field("game_id", &Player::game_id), field("avatar_url", &Player::avatar_url),
                field("roles", &Player::roles), field("level", &Player::level), field("xp", &Player::xp),
                field("xp_into_level", &Player::xp_into_level),
                field("xp_for_next_level", &Player::xp_for_next_level));
}

// The reply to "/v1/auth/login".
struct LoginStartResponse {
  std::string login_id{};
  std::string poll_secret{};
  std::int64_t expires_in = 0;
  std::int64_t interval = 0;
  std::optional<std::string> authorize_url{};
  std::optional<std::string> user_code{};
  std::optional<std::string> verification_uri{};
  std::optional<std::string> verification_uri_complete{};

  bool operator==(const LoginStartResponse&) const = default;
};

constexpr auto json_record(std::type_identity<LoginStartResponse>) {
  using namespace vexo::json;
  using R = LoginStartResponse;
  return record("LoginStartResponse", field("login_id", &R::login_id), field("poll_secret", &R::poll_secret),
                field("expires_in", &R::expires_in), field("interval", &R::interval),
                field("authorize_url", &R::authorize_url), field("user_code", &R::user_code),
                field("verification_uri", &R::verification_uri),
                field("verification_uri_complete", &R::verification_uri_complete));
}

// The reply to "/v1/auth/poll" and to "/v1/auth/refresh". It carries tokens: never log it.
struct LoginPollResponse {
  std::string status{};
  std::string error{};
  std::string session_token{};
  std::string refresh_token{};  // empty: the service issued none
  std::int64_t expires_at = 0;
  std::optional<Player> player{};

  bool operator==(const LoginPollResponse&) const = default;
};

constexpr auto json_record(std::type_identity<LoginPollResponse>) {
  using namespace vexo::json;
  using R = LoginPollResponse;
  return record("LoginPollResponse", field("status", &R::status), field("error", &R::error),
                field("session_token", &R::session_token), field("refresh_token", &R::refresh_token),
                field("expires_at", &R::expires_at), field("player", &R::player));
}

}  // namespace vexo::account
