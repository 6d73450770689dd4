// The session service's replies. Each is one JSON object, never the array form; every key is
// optional and takes its default when missing; unknown keys are skipped, a repeated key or a
// value of the wrong JSON type (null included, except where a member is optional) fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "account/player.hpp"
#include "support/json/record.hpp"

namespace vexo::account {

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
  return record("LoginStartResponse", object_only, field("login_id", &R::login_id),
                field("poll_secret", &R::poll_secret), field("expires_in", &R::expires_in),
                field("interval", &R::interval), field("authorize_url", &R::authorize_url),
                field("user_code", &R::user_code), field("verification_uri", &R::verification_uri),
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
  return record("LoginPollResponse", object_only, field("status", &R::status), field("error", &R::error),
                field("session_token", &R::session_token), field("refresh_token", &R::refresh_token),
                field("expires_at", &R::expires_at), field("player", &R::player));
}

}  // namespace vexo::account
