/*
 * Keeps the open gateway sockets and sends them numbered events. open_gateway checks the handshake
 * and the session, then hands the socket to serve, which lists the link in state.gateway and stays
 * in its read loop until the socket ends. The list holds weak pointers and serve holds the owning
 * one, so push_event locks each entry and skips the links already gone. A hello and a resync carry
 * the same snapshot from friends_state.
 */
#include "tools/devservice/gateway.hpp"

#include <fmt/format.h>

#include "support/http/websocket.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Takes the event by value, because each connection stamps its own count into its own copy.
void send_numbered(GatewayLink& link, json event) {
  event["seq"] = ++link.seq;
  link.link->send_text(event.dump());
}

json hello(const DevState& state) {
  json event = friends_state(state);
  event["type"] = "hello";
  return event;
}

void take_frame(DevState& state, GatewayLink& link, const std::string& text) {
  // With exceptions off, bad JSON becomes a discarded value that fails is_object, and a missing
  // "type" reads as null, so either frame is dropped without closing the socket.
  json frame = json::parse(text, nullptr, false);
  if (!frame.is_object() || !frame["type"].is_string()) return;
  const std::string type = frame["type"];
  if (type == "presence") {
    frame.erase("type");
    state.own_presence = frame;
    fmt::print("presence from the player: {}\n", frame.dump());
  } else if (type == "resync") {
    send_numbered(link, hello(state));
  }
}

asio::awaitable<void> serve(std::shared_ptr<DevState> state, http::WebSocket socket) {
  auto link = std::make_shared<GatewayLink>();
  link->link = std::make_shared<devkit::WebSocketLink>(std::move(socket));
  state->gateway.push_back(link);
  fmt::print("gateway connected\n");
  send_numbered(*link, hello(*state));
  while (auto message = co_await link->link->ws.read()) {
    if (message->text) take_frame(*state, *link, message->data);
  }
  // Removes this link and, in the same pass, entries whose link has already expired.
  std::erase_if(state->gateway, [&](const std::weak_ptr<GatewayLink>& weak) {
    auto held = weak.lock();
    return !held || held == link;
  });
  fmt::print("gateway disconnected\n");
}

}  // namespace

json friends_state(const DevState& state) {
  json conversations = json::array();
  // The latest message with each partner, the most recent first.
  std::vector<json> latest;
  for (const auto& [id, messages] : state.conversations)
    if (!messages.empty()) latest.push_back(messages.back());
  // The times are compared as text, so this order relies on now_text giving strings that sort by
  // time.
  std::sort(latest.begin(), latest.end(), [](const json& a, const json& b) {
    return a["sent_at"].get<std::string>() > b["sent_at"].get<std::string>();
  });
  for (auto& m : latest) conversations.push_back(std::move(m));
  return {{"friends", state.friends},
          {"incoming", state.incoming},
          {"outgoing", state.outgoing},
          {"unread", state.unread},
          {"conversations", conversations}};
}

http::Response open_gateway(const std::shared_ptr<DevState>& state, const http::Request& request) {
  if (auto refusal = http::check_websocket_handshake(request)) return std::move(*refusal);
  // bearer_valid has three outcomes; comparing with a filled true turns away both false and an
  // empty result.
  if (bearer_valid(*state, request) != std::optional<bool>(true)) return unauthorised();
  return http::accept_websocket(request, [state](http::WebSocket ws) { return serve(state, std::move(ws)); });
}

void push_event(DevState& state, json event) {
  for (auto& weak : state.gateway) {
    if (auto link = weak.lock()) send_numbered(*link, event);
  }
}

}  // namespace vexo::devservice
