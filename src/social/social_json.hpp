// The two forms in which the social records leave the launcher: the page form, compact text in
// declared key order, and the games' form, a JSON value whose objects hold their keys in byte
// order. Both carry the same members with the same omissions.
#pragma once

#include "social/records.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::social {

void write_friends_json(const FriendsState& state, std::string& out);
void write_person_json(const Person& person, std::string& out);
void write_chat_messages_json(const std::vector<ChatMessage>& messages, std::string& out);
void write_chat_message_json(const ChatMessage& message, std::string& out);

nlohmann::json snapshot_value(const FriendsState& state);
nlohmann::json chat_message_value(const ChatMessage& message);
nlohmann::json activity_value(const Activity& activity);

// A key's field number, or the number of fields for a key the record does not have; keys
// match byte for byte. The local API recognises a game's activity keys through these.
std::size_t activity_field_index(std::string_view key);
std::size_t party_field_index(std::string_view key);
std::size_t progress_field_index(std::string_view key);

}  // namespace vexo::social
