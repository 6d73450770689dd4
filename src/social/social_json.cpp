#include "social/social_json.hpp"

#include "support/json/json.hpp"

namespace vexo::social {

void write_friends_json(const FriendsState& state, std::string& out) { json::write(out, state); }
void write_person_json(const Person& person, std::string& out) { json::write(out, person); }
void write_chat_messages_json(const std::vector<ChatMessage>& messages, std::string& out) {
  json::write(out, messages);
}
void write_chat_message_json(const ChatMessage& message, std::string& out) { json::write(out, message); }

nlohmann::json snapshot_value(const FriendsState& state) { return json::to_value(state); }
nlohmann::json chat_message_value(const ChatMessage& message) { return json::to_value(message); }
nlohmann::json activity_value(const Activity& activity) { return json::to_value(activity); }

std::size_t activity_field_index(std::string_view key) { return json::field_index<Activity>(key); }
std::size_t party_field_index(std::string_view key) { return json::field_index<Party>(key); }
std::size_t progress_field_index(std::string_view key) { return json::field_index<Progress>(key); }

}  // namespace vexo::social
