// GET "/session": a game session token for the signed-in player, for the game's own title.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "localapi/state.hpp"
#include "support/http/message.hpp"
#include "support/json/record.hpp"

namespace vexo::account {
struct Account;
}

namespace vexo::localapi {

// The session service's reply to a game session request.
struct GameSessionResponse {
  std::string session_token;
  std::string title_id;
};

constexpr auto json_record(std::type_identity<GameSessionResponse>) {
  using namespace vexo::json;
  return record("GameSessionResponse", field("session_token", &GameSessionResponse::session_token),
                field("title_id", &GameSessionResponse::title_id));
}

// A reply body larger than this is read as an empty one: a session reply is a few hundred bytes,
// and a game must not make the launcher hold whatever the far end sends.
inline constexpr std::size_t game_session_body_limit = 4 * 1024 * 1024;

// The reply decoded, or "decode the session for {title}" over the reader's error.
GameSessionResponse decode_game_session(std::string_view body, std::string_view title);

// Asks the session service for a session for `title` (already trimmed) with the launcher's own
// token, read under the account's lock just before the request. The error's own message is what
// the game is told.
boost::asio::awaitable<GameSessionResponse> request_game_session(account::Account& account,
                                                                 std::string title);

// Query, then the secret (header only), then the account, the title and the service.
boost::asio::awaitable<http::Response> session_handler(LocalApiState state, http::Request request);

}  // namespace vexo::localapi
