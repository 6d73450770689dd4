/*
 * Builds the text of each frame sent to a game: a JSON object is filled key by key, always with a
 * "type", and written compactly through one shared helper. Frames for the launcher's own data
 * convert typed records, while the forwarded ones parse an event's payload and nest it. Two types
 * have two builders each, so a game meets the same "type" from both sources.
 */
#include "localapi/link_frames.hpp"

#include <nlohmann/json.hpp>

#include "social/social_json.hpp"
#include "support/json/json.hpp"

namespace vexo::localapi {
namespace {

// nlohmann::json objects keep their keys sorted; our writer gives the exact text the launcher
// writes everywhere else.
std::string text_of(const nlohmann::json& frame) { return json::write_compact(frame); }

// Parsed instead of pasted in as text, so a broken payload cannot break the frame around it and
// its keys come out sorted too.
nlohmann::json payload_value(std::string_view payload) {
  auto value = json::read<nlohmann::json>(payload);
  return value ? std::move(value).value() : nlohmann::json(nullptr);
}

}  // namespace

// The order of assignment does not show: the text has "launcher", "player", then "type".
std::string hello_frame(const std::optional<account::Player>& player) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "launcher.hello";
  frame["launcher"] = launcher_version;
  frame["player"] = player ? json::to_value(*player) : nlohmann::json(nullptr);
  return text_of(frame);
}

std::string friends_snapshot_frame(const social::FriendsState& state) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "friends.snapshot";
  frame["friends"] = social::snapshot_value(state);
  return text_of(frame);
}

// Same type and key as friends_snapshot_frame, so a game reads a later event like the first list.
std::string forwarded_friends_frame(std::string_view payload) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "friends.snapshot";
  frame["friends"] = payload_value(payload);
  return text_of(frame);
}

std::string forwarded_chat_frame(std::string_view payload) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "chat.message";
  frame["message"] = payload_value(payload);
  return text_of(frame);
}

std::string chat_echo_frame(const social::ChatMessage& message) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "chat.message";
  frame["message"] = social::chat_message_value(message);
  // Tells the game's own sent message from a forwarded one, which has no such key beside
  // "message".
  frame["mine"] = true;
  return text_of(frame);
}

// Carries the recipient back, so the game can tell which message failed.
std::string chat_failed_frame(std::string_view to, std::string_view reason) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "chat.failed";
  frame["to"] = to;
  frame["reason"] = reason;
  return text_of(frame);
}

std::string friend_added_frame(std::string_view game_id) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "friend.added";
  frame["game_id"] = game_id;
  return text_of(frame);
}

std::string friend_failed_frame(std::string_view game_id, std::string_view reason) {
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "friend.failed";
  frame["game_id"] = game_id;
  frame["reason"] = reason;
  return text_of(frame);
}

}  // namespace vexo::localapi
