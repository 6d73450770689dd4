#include "social/social_client.hpp"

#include "account/service_error.hpp"
#include "support/http/client.hpp"
#include "support/http/gathered_reply.hpp"
#include "support/http/status.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <utility>

namespace vexo::social {

namespace {

// Far above any friends list or history the service sends; a longer body counts as unreadable.
constexpr std::size_t max_reply_body = 32 * 1024 * 1024;

}  // namespace

std::string social_route(std::string_view before, std::string_view id, std::string_view after) {
  return fmt::format("{}{}{}", before, text::checked_path_segment(id), after);
}

boost::asio::awaitable<SocialSession> signed_in_session(Social& social) {
  auto session = co_await social_session(social);
  if (!session) throw Error("sign in first");
  co_return std::move(*session);
}

boost::asio::awaitable<std::string> access_token(Social& social) {
  SocialSession session = co_await signed_in_session(social);
  co_return std::move(session.account.session_token);
}

boost::asio::awaitable<SocialReply> send_social(Social& social, const SocialSession& session,
                                                std::string method, std::string route,
                                                std::optional<std::string> body) {
  http::ClientRequest request;
  request.method = std::move(method);
  request.url = social.service_base + route;
  request.headers.add("Authorization", "Bearer " + session.account.session_token);
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  http::GatheredReply received =
      co_await http::gather_reply(*social.client, std::move(request), max_reply_body, "the reply");
  if (received.failure) {
    // No reply at all is the client's error; a body that broke off after the head counts as empty.
    if (received.status == 0 || received.failure->is(ErrorKind::Cancelled))
      throw std::move(*received.failure);
    received.body.clear();
  }
  co_return SocialReply{received.status, std::move(received.body)};
}

Error reply_error(const json::ReadError& error, std::string context) {
  return error.to_error().context(std::move(context));
}

void check_reply_status(const SocialReply& reply) {
  if (http::is_success(reply.status)) return;
  auto message = account::decode_service_error(reply.body);
  if (message.ok() && !message.value().empty()) throw Error(std::move(message).value());
  throw Error::format("HTTP {}", reply.status);
}

boost::asio::awaitable<void> delete_social(Social& social, std::string route) {
  SocialSession session = co_await signed_in_session(social);
  SocialReply reply = co_await send_social(social, session, "DELETE", std::move(route));
  read_reply<nlohmann::json>(reply);
}

boost::asio::awaitable<void> fetch_friends(Social& social) {
  SocialSession session = co_await signed_in_session(social);
  SocialReply reply = co_await send_social(social, session, "GET", "/v1/friends");
  auto listing = std::make_shared<Listing>(read_reply<Listing>(reply));
  auto swap = [listing](FriendsState& state) {
    state.friends = std::move(listing->friends);
    state.incoming = std::move(listing->incoming);
    state.outgoing = std::move(listing->outgoing);
  };
  // The lists of a player who has signed out since belong to nobody now: nothing to show.
  if (!co_await change_friends_for(social, session, std::move(swap))) co_return;
  co_await publish_social(social);
}

boost::asio::awaitable<Added> post_friend_add(Social& social, std::string gamename, std::string gametag) {
  // Written in byte order, which is the order the service expects: gamename, then gametag.
  nlohmann::json body = {{"gamename", std::move(gamename)}, {"gametag", std::move(gametag)}};
  SocialSession session = co_await signed_in_session(social);
  SocialReply reply = co_await send_social(social, session, "POST", "/v1/friends", json::write_compact(body));
  Added added = read_reply<Added>(reply);
  co_await fetch_friends(social);
  co_return added;
}

boost::asio::awaitable<void> post_request_accept(Social& social, std::string request_id) {
  co_await post_json<nlohmann::json>(social, social_route("/v1/friends/requests/", request_id, "/accept"),
                                     nlohmann::json::object());
  co_await fetch_friends(social);
}

boost::asio::awaitable<void> post_request_decline(Social& social, std::string request_id) {
  co_await post_json<nlohmann::json>(social, social_route("/v1/friends/requests/", request_id, "/decline"),
                                     nlohmann::json::object());
  co_await fetch_friends(social);
}

boost::asio::awaitable<ChatMessage> post_message(Social& social, std::string friend_id, std::string body) {
  nlohmann::json message = {{"body", std::move(body)}};
  Sent sent = co_await post_json<Sent>(social, social_route("/v1/friends/", friend_id, "/messages"),
                                       std::move(message));
  co_return std::move(sent.message);
}

}  // namespace vexo::social
