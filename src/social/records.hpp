// The social records as the service sends them and the page and games receive them. Each
// declares its fields once; that order is the page form's key order and the array form's order.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexo::social {

struct Person {
  std::string id;
  std::string gamename;
  std::string gametag;
  std::string avatar_url;

  bool operator==(const Person&) const = default;
};

constexpr auto json_record(std::type_identity<Person>) {
  using namespace vexo::json;
  return record("Person", field("id", &Person::id), field("gamename", &Person::gamename),
                field("gametag", &Person::gametag), field("avatar_url", &Person::avatar_url));
}

struct Progress {
  std::string type;  // "start_time", "end_time" or "custom" for the page; carried as given
  std::string value;

  bool operator==(const Progress&) const = default;
};

constexpr auto json_record(std::type_identity<Progress>) {
  using namespace vexo::json;
  return record("Progress", field("type", &Progress::type), field("value", &Progress::value));
}

struct Party {
  std::string id;
  std::uint32_t size = 0;
  std::uint32_t max = 0;  // 0: not given
  std::string join;       // the target a joining player's game gets on its command line
  std::vector<std::string> actions;

  bool operator==(const Party&) const = default;
};

constexpr auto json_record(std::type_identity<Party>) {
  using namespace vexo::json;
  return record("Party", field("id", &Party::id, omit_empty), field("size", &Party::size),
                field("max", &Party::max), field("join", &Party::join, omit_empty),
                field("actions", &Party::actions, omit_empty));
}

// Rich presence; the launcher interprets none of its texts.
struct Activity {
  std::string show;
  std::string state;
  std::string state_key;
  std::string location;
  std::string location_key;
  std::string mode;
  std::string mode_key;
  std::optional<Progress> progress;
  std::optional<Party> party;

  bool operator==(const Activity&) const = default;
};

constexpr auto json_record(std::type_identity<Activity>) {
  using namespace vexo::json;
  return record(
      "Activity", field("show", &Activity::show, omit_empty), field("state", &Activity::state, omit_empty),
      field("state_key", &Activity::state_key, omit_empty),
      field("location", &Activity::location, omit_empty),
      field("location_key", &Activity::location_key, omit_empty), field("mode", &Activity::mode, omit_empty),
      field("mode_key", &Activity::mode_key, omit_empty), field("progress", &Activity::progress, omit_empty),
      field("party", &Activity::party, omit_empty));
}

struct Friend {
  std::string id;
  std::string gamename;
  std::string gametag;
  std::string avatar_url;
  std::string game_id;
  std::string since;
  bool online = false;
  std::string title;  // empty: in no game
  std::optional<Activity> activity;

  bool operator==(const Friend&) const = default;
};

constexpr auto json_record(std::type_identity<Friend>) {
  using namespace vexo::json;
  return record("Friend", field("id", &Friend::id), field("gamename", &Friend::gamename),
                field("gametag", &Friend::gametag), field("avatar_url", &Friend::avatar_url),
                field("game_id", &Friend::game_id), field("since", &Friend::since),
                field("online", &Friend::online), field("title", &Friend::title),
                field("activity", &Friend::activity, omit_empty));
}

struct Request {
  std::string id;
  Person person;  // the sender of an incoming request, the addressee of an outgoing one
  std::string sent;

  bool operator==(const Request&) const = default;
};

constexpr auto json_record(std::type_identity<Request>) {
  using namespace vexo::json;
  return record("Request", field("id", &Request::id), field("person", &Request::person),
                field("sent", &Request::sent));
}

struct ChatMessage {
  std::string id;
  std::string from_id;
  std::string to_id;
  std::string body;
  std::string sent_at;  // the service's own form

  bool operator==(const ChatMessage&) const = default;
};

constexpr auto json_record(std::type_identity<ChatMessage>) {
  using namespace vexo::json;
  return record("ChatMessage", field("id", &ChatMessage::id), field("from_id", &ChatMessage::from_id),
                field("to_id", &ChatMessage::to_id), field("body", &ChatMessage::body),
                field("sent_at", &ChatMessage::sent_at));
}

struct FriendsState {
  bool connected = false;  // the gateway's hello was applied on the current connection
  std::vector<Friend> friends;
  std::vector<Request> incoming;
  std::vector<Request> outgoing;
  // Friend id to unread whispers. Kept in byte order, so the page form lists them as the
  // games' form does.
  std::map<std::string, std::uint32_t> unread;
  std::vector<ChatMessage> conversations;  // newest first

  bool operator==(const FriendsState&) const = default;
};

constexpr auto json_record(std::type_identity<FriendsState>) {
  using namespace vexo::json;
  return record("FriendsState", field("connected", &FriendsState::connected),
                field("friends", &FriendsState::friends), field("incoming", &FriendsState::incoming),
                field("outgoing", &FriendsState::outgoing), field("unread", &FriendsState::unread),
                field("conversations", &FriendsState::conversations));
}

}  // namespace vexo::social
