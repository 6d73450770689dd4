// The one road by which the social part calls the maker's service: every call carries the
// signed-in player's bearer token and every reply becomes a record or an error by one rule.
#pragma once

#include "social/records.hpp"
#include "social/social.hpp"
#include "support/error.hpp"
#include "support/json/json.hpp"
#include "support/text.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexo::social {

// GET "/v1/friends".
struct Listing {
  std::vector<Friend> friends;
  std::vector<Request> incoming;
  std::vector<Request> outgoing;
};

constexpr auto json_record(std::type_identity<Listing>) {
  using namespace vexo::json;
  return record("Listing", field("friends", &Listing::friends), field("incoming", &Listing::incoming),
                field("outgoing", &Listing::outgoing));
}

// POST "/v1/friends": accepted is true when the two are friends now, false when a request went out.
struct Added {
  bool accepted = false;
  Person person;
};

constexpr auto json_record(std::type_identity<Added>) {
  using namespace vexo::json;
  return record("Added", required("accepted", &Added::accepted), required("person", &Added::person));
}

// POST "/v1/friends/{id}/messages": the whisper with what the service filled in.
struct Sent {
  ChatMessage message;
};

constexpr auto json_record(std::type_identity<Sent>) {
  using namespace vexo::json;
  return record("Sent", required("message", &Sent::message));
}

// GET "/v1/friends/{id}/messages".
struct Conversation {
  std::vector<ChatMessage> messages;
};

constexpr auto json_record(std::type_identity<Conversation>) {
  using namespace vexo::json;
  return record("Conversation", field("messages", &Conversation::messages));
}

// "/v1/friends/{id}" and the like: `id` as exactly one percent-encoded path segment; "", "." and
// "..", which no encoding carries as one segment, are refused before anything is sent.
std::string social_route(std::string_view before, std::string_view id, std::string_view after = {});

// The signed-in session, or "sign in first". Read anew for every call, so a renewed token is used
// from the next call on.
boost::asio::awaitable<SocialSession> signed_in_session(Social& social);
boost::asio::awaitable<std::string> access_token(Social& social);

// A reply as the social calls read it: its status, and its body (empty when it could not be read).
struct SocialReply {
  int status = 0;
  std::string body;
};

// Sends one request on the friends client with the session's bearer token; a POST carries
// `body` as JSON. Fails with the HTTP client's own error when no reply arrives.
boost::asio::awaitable<SocialReply> send_social(Social& social, const SocialSession& session,
                                                std::string method, std::string route,
                                                std::optional<std::string> body = std::nullopt);

// The JSON reader's error under `context`.
Error reply_error(const json::ReadError& error, std::string context);

// Fails for a status outside 200..299: with the service's non-empty "message", else "HTTP {status}".
void check_reply_status(const SocialReply& reply);

// The reply as T: a record, or nlohmann::json for a reply that only has to be well-formed.
template <typename T>
T read_reply(const SocialReply& reply) {
  check_reply_status(reply);
  json::ReadOptions options;
  // "Any JSON value" is no record: a key given twice keeps its later value there.
  if constexpr (std::is_same_v<T, nlohmann::json>) options.duplicates = json::DuplicateKeys::LastWins;
  if (text::trim_white_space(reply.body).empty()) {
    auto nothing = json::read<T>("null", options);
    if (!nothing) throw reply_error(nothing.error(), "an empty reply was not expected here");
    return std::move(nothing).value();
  }
  auto read = json::read<T>(reply.body, options);
  if (!read) throw reply_error(read.error(), "decode the reply");
  return std::move(read).value();
}

template <typename T>
boost::asio::awaitable<T> get_json(Social& social, std::string route) {
  SocialSession session = co_await signed_in_session(social);
  SocialReply reply = co_await send_social(social, session, "GET", std::move(route));
  co_return read_reply<T>(reply);
}

template <typename T>
boost::asio::awaitable<T> post_json(Social& social, std::string route, nlohmann::json body) {
  SocialSession session = co_await signed_in_session(social);
  SocialReply reply =
      co_await send_social(social, session, "POST", std::move(route), json::write_compact(body));
  co_return read_reply<T>(reply);
}

boost::asio::awaitable<void> delete_social(Social& social, std::string route);

// Re-reads the lists from the service and replaces friends, incoming and outgoing, then publishes.
// A reply that arrives after its player signed out, or after another signed in, is dropped.
boost::asio::awaitable<void> fetch_friends(Social& social);

// Each changes the service first and refreshes the lists afterwards; a failed refresh is the result.
boost::asio::awaitable<Added> post_friend_add(Social& social, std::string gamename, std::string gametag);
boost::asio::awaitable<void> post_request_accept(Social& social, std::string request_id);
boost::asio::awaitable<void> post_request_decline(Social& social, std::string request_id);

// Sends a whisper; the social state does not change.
boost::asio::awaitable<ChatMessage> post_message(Social& social, std::string friend_id, std::string body);

}  // namespace vexo::social
