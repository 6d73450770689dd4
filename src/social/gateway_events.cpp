#include "social/gateway_events.hpp"

#include "account/account.hpp"
#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "social/records.hpp"
#include "social/social.hpp"
#include "social/social_json.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexo::social {

namespace asio = boost::asio;

namespace {

struct Hello {
  std::vector<Friend> friends;
  std::vector<Request> incoming;
  std::vector<Request> outgoing;
  std::map<std::string, std::uint32_t> unread;
  std::vector<ChatMessage> conversations;
};

constexpr auto json_record(std::type_identity<Hello>) {
  using namespace vexo::json;
  return record("Hello", field("friends", &Hello::friends), field("incoming", &Hello::incoming),
                field("outgoing", &Hello::outgoing), field("unread", &Hello::unread),
                field("conversations", &Hello::conversations));
}

struct Presence {
  std::string player_id;
  bool online = false;
  std::string title;
  std::optional<Activity> activity;
};

constexpr auto json_record(std::type_identity<Presence>) {
  using namespace vexo::json;
  return record("Presence", required("player_id", &Presence::player_id),
                required("online", &Presence::online), field("title", &Presence::title),
                field("activity", &Presence::activity));
}

struct Incoming {
  Request request;
};

constexpr auto json_record(std::type_identity<Incoming>) {
  using namespace vexo::json;
  return record("Incoming", required("request", &Incoming::request));
}

struct Accepted {
  Friend friend_;
};

constexpr auto json_record(std::type_identity<Accepted>) {
  using namespace vexo::json;
  return record("Accepted", required("friend", &Accepted::friend_));
}

struct Removed {
  std::string player_id;
};

constexpr auto json_record(std::type_identity<Removed>) {
  using namespace vexo::json;
  return record("Removed", required("player_id", &Removed::player_id));
}

struct Chat {
  ChatMessage message;
};

constexpr auto json_record(std::type_identity<Chat>) {
  using namespace vexo::json;
  return record("Chat", required("message", &Chat::message));
}

template <typename Payload>
std::optional<Payload> read_payload(std::string_view frame) {
  auto payload = json::read<Payload>(frame);
  if (!payload) return std::nullopt;
  return std::move(payload).value();
}

void apply_hello(FriendsState& state, Hello hello) {
  state.friends = std::move(hello.friends);
  state.incoming = std::move(hello.incoming);
  state.outgoing = std::move(hello.outgoing);
  state.unread = std::move(hello.unread);
  state.conversations = std::move(hello.conversations);
  state.connected = true;
}

void apply_presence(FriendsState& state, Presence presence) {
  auto it = std::find_if(state.friends.begin(), state.friends.end(),
                         [&](const Friend& f) { return f.id == presence.player_id; });
  if (it == state.friends.end()) return;
  it->online = presence.online;
  it->title = std::move(presence.title);
  it->activity = std::move(presence.activity);
}

void apply_request(FriendsState& state, Incoming incoming) {
  const bool known = std::any_of(state.incoming.begin(), state.incoming.end(),
                                 [&](const Request& r) { return r.id == incoming.request.id; });
  if (!known) state.incoming.insert(state.incoming.begin(), std::move(incoming.request));
}

void apply_accepted(FriendsState& state, Accepted accepted) {
  const Friend& added = accepted.friend_;
  auto of_added = [&](const Request& r) { return r.person.id == added.id; };
  std::erase_if(state.incoming, of_added);
  std::erase_if(state.outgoing, of_added);
  const bool listed = std::any_of(state.friends.begin(), state.friends.end(),
                                  [&](const Friend& f) { return f.id == added.id; });
  if (listed) return;
  state.friends.push_back(std::move(accepted.friend_));
  // std::string compares by bytes, as unsigned char: upper case before lower case.
  std::stable_sort(state.friends.begin(), state.friends.end(),
                   [](const Friend& a, const Friend& b) { return a.gamename < b.gamename; });
}

void apply_removed(FriendsState& state, const Removed& removed) {
  std::erase_if(state.friends, [&](const Friend& f) { return f.id == removed.player_id; });
}

// Keeps one message per partner, the latest, with the partner heard from last first.
void apply_conversation(FriendsState& state, const std::string& me, ChatMessage message) {
  const std::string other = message.from_id == me ? message.to_id : message.from_id;
  std::erase_if(state.conversations,
                [&](const ChatMessage& m) { return m.from_id == other || m.to_id == other; });
  state.conversations.insert(state.conversations.begin(), std::move(message));
}

// A change that decodes is applied for the session's player only, and a frame of a previous
// session is not heard of at all; a payload that does not decode still publishes the state.
template <typename Payload, typename Apply>
asio::awaitable<void> apply_and_publish(Social& social, const SocialSession& session, std::string_view frame,
                                        Apply apply) {
  if (auto payload = read_payload<Payload>(frame)) {
    std::function<void(FriendsState&)> change = [&](FriendsState& state) {
      apply(state, std::move(*payload));
    };
    if (!co_await change_friends_for(social, session, std::move(change))) co_return;
  }
  co_await publish_social(social);
}

asio::awaitable<void> apply_chat(Social& social, const SocialSession& session, std::string_view frame) {
  auto chat = read_payload<Chat>(frame);
  if (!chat) co_return;
  ChatMessage& message = chat->message;
  account::AccountView view = co_await account::account_view(*social.account);
  const std::string me = view.player ? view.player->id : "";
  std::optional<std::string> open = co_await open_chat_id(social);

  if (!me.empty() && message.from_id != me && open != message.from_id) {
    std::function<void(FriendsState&)> count = [&](FriendsState& state) {
      count_unread(state, message.from_id);
    };
    // A frame of a previous session counts nothing and is not heard of at all.
    if (!co_await change_friends_for(social, session, std::move(count))) co_return;
    co_await publish_social(social);
  }
  std::function<void(FriendsState&)> remember = [&](FriendsState& state) {
    apply_conversation(state, me, message);
  };
  if (!co_await change_friends_for(social, session, std::move(remember))) co_return;
  co_await publish_social(social);
  std::string payload;
  write_chat_message_json(message, payload);
  social.events.emit(shell::events::chat, payload);
}

}  // namespace

asio::awaitable<void> apply_gateway_event(Social& social, const SocialSession& session, std::string_view type,
                                          std::string_view frame) {
  if (type == "hello") {
    co_await apply_and_publish<Hello>(social, session, frame, apply_hello);
  } else if (type == "friend.presence") {
    co_await apply_and_publish<Presence>(social, session, frame, apply_presence);
  } else if (type == "friend.request") {
    co_await apply_and_publish<Incoming>(social, session, frame, apply_request);
  } else if (type == "friend.accepted") {
    co_await apply_and_publish<Accepted>(social, session, frame, apply_accepted);
  } else if (type == "friend.removed") {
    co_await apply_and_publish<Removed>(social, session, frame, apply_removed);
  } else if (type == "chat.message") {
    co_await apply_chat(social, session, frame);
  } else {
    log::debug(log::target::social, "ignoring an unknown gateway event", {{"kind", std::string(type)}});
  }
}

}  // namespace vexo::social
