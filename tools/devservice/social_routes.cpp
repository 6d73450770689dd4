// Friends, requests and whispers. Every change the service makes also goes out on the gateway, as
// the launcher learns of conversations only from there.
#include <fmt/format.h>

#include <algorithm>

#include "tools/devservice/friends_script.hpp"
#include "tools/devservice/gateway.hpp"
#include "tools/devservice/routes.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

http::Response not_found(std::string_view message) {
  return http::Response::json_error(404, "not_found", message);
}
http::Response done() { return http::Response::json(200, "{}"); }

// Returns list.end() when nothing matches. Adding to or erasing from the list can invalidate the
// iterator, so callers use it before they change that list.
template <typename Match>
std::vector<json>::iterator find_in(std::vector<json>& list, Match match) {
  return std::find_if(list.begin(), list.end(), match);
}

// The id is copied into the predicate, so the predicate does not depend on the caller's string
// staying alive.
auto with_id(const std::string& id) {
  return [id](const json& j) { return j["id"] == id; };
}

// Ends in one of three ways for a known player: 409 for an existing friend, an immediate
// friendship when that player had already asked, or a pending request that accept_later settles.
http::Response add_friend(DevState& state, const http::Request& request) {
  auto body = json_object_body(request);
  if (!body || !(*body)["gamename"].is_string() || !(*body)["gametag"].is_string())
    return http::Response::json_error(400, "bad_request", "send gamename and gametag");
  // Both fields are known to be strings by now, so these conversions cannot throw. A field absent
  // from the body was read as null above and got the 400.
  const std::string name = (*body)["gamename"];
  const std::string tag = (*body)["gametag"];
  auto person = find_player(name, tag);
  if (!person) return not_found(fmt::format("no player {}#{}", name, tag));
  const std::string id = (*person)["id"];
  auto is_them = [&](const json& r) { return r["person"]["id"] == id; };
  if (find_in(state.friends, with_id(id)) != state.friends.end())
    return http::Response::json_error(409, "already_friends", "you are friends already");
  // Each side has now asked the other, so nothing is left to wait for: the incoming request is
  // used up and the reply says accepted.
  if (auto incoming = find_in(state.incoming, is_them); incoming != state.incoming.end()) {
    state.incoming.erase(incoming);
    json added = befriend(state, *person);
    push_event(state, {{"type", "friend.accepted"}, {"friend", added}});
    return http::Response::json(200, json{{"accepted", true}, {"person", *person}}.dump());
  }
  // Asking again while a request is pending gives the same reply but adds no second row and starts
  // no second acceptance.
  if (find_in(state.outgoing, is_them) == state.outgoing.end()) {
    state.outgoing.push_back({{"id", state.new_id("rq-")}, {"person", *person}, {"sent", now_text()}});
    accept_later(state, id);
  }
  return http::Response::json(200, json{{"accepted", false}, {"person", *person}}.dump());
}

// Accepting and declining both use up the request, so a second answer to the same id gets 404.
http::Response answer_request(DevState& state, const std::string& request_id, bool accept) {
  auto found = find_in(state.incoming, with_id(request_id));
  if (found == state.incoming.end()) return not_found("no such request");
  // The person is copied out first, because the erase below invalidates the iterator and the
  // record it points to.
  json person = (*found)["person"];
  state.incoming.erase(found);
  if (accept) {
    json added = befriend(state, person);
    push_event(state, {{"type", "friend.accepted"}, {"friend", added}});
  }
  return done();
}

// Friendship is checked before the body, so a whisper to a stranger gets 404 even when its body is
// malformed.
http::Response send_message(DevState& state, const std::string& friend_id, const http::Request& request) {
  if (find_in(state.friends, with_id(friend_id)) == state.friends.end())
    return not_found("not a friend of yours");
  auto body = json_object_body(request);
  if (!body || !(*body)["body"].is_string() || (*body)["body"].get<std::string>().empty())
    return http::Response::json_error(400, "bad_request", "a whisper needs a body");
  // The service sets the id, sender and time itself; of the request's JSON only the body text is
  // used.
  json message = {{"id", state.new_id("m-")},
                  {"from_id", state.player["id"]},
                  {"to_id", friend_id},
                  {"body", (*body)["body"]},
                  {"sent_at", now_text()}};
  // Whispers are filed under the friend's id whoever wrote them, with from_id telling the sides
  // apart. Appending keeps the newest last, which friends_state relies on when it takes back().
  // The first whisper creates the conversation.
  state.conversations[friend_id].push_back(message);
  // The player's own whisper goes out on the gateway too, so every open connection shows it, not
  // just the caller that gets the HTTP reply.
  push_event(state, {{"type", "chat.message"}, {"message", message}});
  fmt::print("whisper to {}: {}\n", friend_id, (*body)["body"].get<std::string>());
  // The answer is scheduled only after the whisper is stored and pushed, so it follows the whisper
  // in both places.
  answer_whisper_later(state, friend_id, (*body)["body"]);
  return http::Response::json(200, json{{"message", message}}.dump());
}

}  // namespace

// Each handler captures its own shared pointer to the state, which keeps the state alive for as
// long as the router holds the handler.
void add_social_routes(http::Router& router, const StatePtr& state) {
  router.add("GET", "/v1/friends", [state](http::Request request) -> asio::awaitable<http::Response> {
    if (bearer_valid(*state, request) != std::optional<bool>(true)) co_return unauthorised();
    json listing = {
        {"friends", state->friends}, {"incoming", state->incoming}, {"outgoing", state->outgoing}};
    co_return http::Response::json(200, listing.dump());
  });
  router.add("POST", "/v1/friends", [state](http::Request request) -> asio::awaitable<http::Response> {
    if (bearer_valid(*state, request) != std::optional<bool>(true)) co_return unauthorised();
    co_return add_friend(*state, request);
  });
  // Not a route of the maker's service: what the player's launcher last sent as presence, for
  // scripts that check a game's report got this far.
  router.add("GET", "/dev/presence", [state](http::Request) -> asio::awaitable<http::Response> {
    co_return http::Response::json(200, json{{"presence", state->own_presence}}.dump());
  });
  // There is no session check here because open_gateway makes its own, after the handshake check.
  router.add("GET", "/v1/gateway", [state](http::Request request) -> asio::awaitable<http::Response> {
    co_return open_gateway(state, request);
  });
}

// An empty result means the path or method is not handled here, and the router's fallback then
// answers 404. A filled one is final, even when it is itself an error.
std::optional<http::Response> social_path_route(DevState& state, const http::Request& request) {
  auto friends = path_segments(request.path, "/v1/friends/");
  auto conversations = path_segments(request.path, "/v1/conversations/");
  // Paths outside both prefixes leave before the session check, so an unrelated unknown path gets
  // the fallback's 404 rather than a 401.
  if (!friends && !conversations) return std::nullopt;
  if (bearer_valid(state, request) != std::optional<bool>(true)) return unauthorised();
  const std::string& method = request.method;
  if (conversations) {
    const auto& s = *conversations;
    if (s.size() != 2 || s[1] != "read" || method != "POST") return std::nullopt;
    state.unread.erase(s[0]);
    return done();
  }
  const auto& s = *friends;
  // path_segments never returns an empty list, so s[0] exists. "requests" is tested before the
  // friend routes, which would otherwise take it for a friend id.
  if (s[0] == "requests") {
    if (s.size() == 3 && method == "POST" && (s[2] == "accept" || s[2] == "decline"))
      return answer_request(state, s[1], s[2] == "accept");
    // Withdraws a request the player sent. It searches outgoing, whereas accept and decline search
    // incoming.
    if (s.size() == 2 && method == "DELETE") {
      auto found = find_in(state.outgoing, with_id(s[1]));
      if (found == state.outgoing.end()) return not_found("no such request");
      state.outgoing.erase(found);
      return done();
    }
    return std::nullopt;
  }
  if (s.size() == 1 && method == "DELETE") {
    auto found = find_in(state.friends, with_id(s[0]));
    if (found == state.friends.end()) return not_found("not a friend of yours");
    // Only the friend entry goes. The conversation stays in the state, so its messages can still
    // be fetched, though send_message now refuses new ones.
    state.friends.erase(found);
    push_event(state, {{"type", "friend.removed"}, {"player_id", s[0]}});
    return done();
  }
  if (s.size() == 2 && s[1] == "messages") {
    if (method == "GET") {
      // Looks up with find, as indexing would create an empty conversation just by reading. An id
      // without messages gets an empty array and 200.
      auto found = state.conversations.find(s[0]);
      json messages = found == state.conversations.end() ? json::array() : json(found->second);
      return http::Response::json(200, json{{"messages", messages}}.dump());
    }
    if (method == "POST") return send_message(state, s[0], request);
  }
  return std::nullopt;
}

}  // namespace vexo::devservice
