#include "localapi/session_route.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "account/account.hpp"
#include "account/player.hpp"
#include "account/service_error.hpp"
#include "localapi/authorise.hpp"
#include "support/error.hpp"
#include "support/http/body_text.hpp"
#include "support/http/client.hpp"
#include "support/http/query.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::localapi {
namespace {

namespace asio = boost::asio;

// What the game learns of the player: enough to greet them, nothing that signs anybody in.
struct SessionPlayer {
  std::string id;
  std::string gamename;
  std::string gametag;
  std::string game_id;
};

constexpr auto json_record(std::type_identity<SessionPlayer>) {
  using namespace vexo::json;
  return record("SessionPlayer", field("id", &SessionPlayer::id), field("gamename", &SessionPlayer::gamename),
                field("gametag", &SessionPlayer::gametag), field("game_id", &SessionPlayer::game_id));
}

struct GameSessionReply {
  std::string session_token;
  SessionPlayer player;
};

constexpr auto json_record(std::type_identity<GameSessionReply>) {
  using namespace vexo::json;
  return record("GameSessionReply", field("session_token", &GameSessionReply::session_token),
                field("player", &GameSessionReply::player));
}

bool is_title_id(std::string_view title) {
  if (title.empty() || title == "." || title == "..") return false;
  for (const char c : title) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The query's title; a second "title" is the query reader's own refusal.
std::variant<std::string, http::Response> session_query_title(std::string_view query) {
  std::string title;
  bool seen = false;
  for (auto& [name, value] : http::decode_query_pairs(query)) {
    if (name != "title") continue;
    if (seen) {
      std::string body = "Failed to deserialize query string: duplicate field `title`";
      log::trace(log::target::http, "rejecting request",
                 {{"status", 400}, {"body", body}, {"kind", "query"}});
      return http::Response::text(400, std::move(body));
    }
    seen = true;
    title = std::move(value);
  }
  return title;
}

Error refusal_error(int status, std::string_view body, std::string_view title) {
  auto message = account::read_error_message(body);
  if (message && !message.value().empty()) return Error(message.value());
  if (status == 401) return Error("the launcher's own session has expired; sign in again");
  if (status == 404) return Error::format("this account has no access to {}", title);
  return Error::format("HTTP {}", status);
}

}  // namespace

GameSessionResponse decode_game_session(std::string_view body, std::string_view title) {
  auto read = json::read<GameSessionResponse>(body);
  if (!read) throw read.error().to_error().with_context("decode the session for {}", title);
  return std::move(read).value();
}

asio::awaitable<GameSessionResponse> request_game_session(account::Account& account, std::string title) {
  if (!is_title_id(title)) throw Error::format("{} is not a title id", title);
  std::optional<std::string> token;
  {
    auto state = co_await account.state.read();
    token = state->session_token;
  }
  if (!token) throw Error("nobody is signed in");

  http::ClientRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/titles/{}/session", account.service_url, title);
  request.headers.add("Authorization", "Bearer " + *token);
  // A failure once the head is in is a body that broke off: an empty body. So is a body past the
  // bound, which is cut off where it passes it.
  auto head = std::make_shared<std::optional<http::ResponseHead>>();
  auto received = std::make_shared<std::string>();
  auto too_long = std::make_shared<bool>(false);
  request.on_head = [head](const http::ResponseHead& h) {
    *head = h;
    return true;
  };
  request.on_body = [received, too_long](std::string_view piece) {
    if (received->size() + piece.size() > game_session_body_limit) {
      *too_long = true;
      return false;
    }
    received->append(piece);
    return true;
  };
  http::ClientResponse reply;
  bool broke_off = false;
  try {
    reply = co_await account.client->request(std::move(request));
  } catch (const Error& e) {
    if (!head->has_value() || e.is(ErrorKind::Cancelled)) {
      throw Error::from_current().with_context("ask {} for a session for {}", account.service_url, title);
    }
    static_cast<http::ResponseHead&>(reply) = std::move(**head);
    broke_off = true;
  }
  if (!broke_off && !*too_long) reply.body = std::move(*received);
  const std::string body = http::body_text(reply.headers, reply.body);
  if (!reply.ok()) throw refusal_error(reply.status, body, title);

  auto session = decode_game_session(body, title);
  if (session.session_token.empty()) {
    throw Error::format("the session service returned an empty session for {}", title);
  }
  if (!session.title_id.empty() && session.title_id != title) {
    throw Error::format("asked for a session for {} and was given one for {}", title, session.title_id);
  }
  co_return session;
}

asio::awaitable<http::Response> session_handler(LocalApiState state, http::Request request) {
  auto query = session_query_title(request.query_string);
  if (auto* refusal = std::get_if<http::Response>(&query)) co_return std::move(*refusal);
  if (!authorise_request(request.headers, std::nullopt, *state.secret)) co_return unauthorised();

  auto signed_in = co_await account::current_account(*state.account);
  if (!signed_in) co_return http::Response::json_error(503, "no_session", "nobody is signed in");
  // Only the profile goes further; the launcher's own token stays here.
  const account::Player player = std::move(signed_in->player);
  signed_in.reset();

  std::string title(text::trim_white_space(std::get<std::string>(query)));
  if (title.empty()) {
    co_return http::Response::json_error(400, "no_title",
                                         "ask for a session for a game, e.g. /session?title=tovu-blast");
  }
  std::optional<Error> failure;
  GameSessionResponse session;
  try {
    session = co_await request_game_session(*state.account, title);
  } catch (const Error& e) {
    failure = e;
  }
  if (failure) {
    log::warn(log::target::localapi, "could not get a session for the game",
              {{"title", title}, {"err", failure->message()}});
    co_return http::Response::json_error(502, "no_game_session", failure->message());
  }
  const GameSessionReply reply{std::move(session.session_token),
                               SessionPlayer{player.id, player.gamename, player.gametag, player.game_id}};
  co_return http::Response::json(200, json::write_compact(reply));
}

}  // namespace vexo::localapi
