// The page's friends and chat commands. The work is the social part's; these read the arguments,
// borrow the state and write the answers in the page form.
#include "social/social_commands.hpp"
#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "social/social_client.hpp"
#include "social/social_json.hpp"
#include "support/json/writer.hpp"
#include "support/text.hpp"

namespace vexo::app::commands {

Reply friends(App&, AppState& state) {
  co_await social::fetch_friends(*state.social);
  social::FriendsState friends = co_await social::social_snapshot(*state.social);
  std::string out;
  social::write_friends_json(friends, out);
  co_return out;
}

FriendName read_friend_name(const CommandArgs& args) {
  std::string gamename(text::trim_white_space(args.string("gamename")));
  std::string gametag(text::trim_white_space(args.string("gametag")));
  return FriendName{std::move(gamename), std::move(gametag)};
}

Reply add_friend(App&, AppState& state, FriendName name) {
  social::Added added =
      co_await social::post_friend_add(*state.social, std::move(name.gamename), std::move(name.gametag));
  std::string out = added.accepted ? R"({"accepted":true,"person":)" : R"({"accepted":false,"person":)";
  social::write_person_json(added.person, out);
  out += '}';
  co_return out;
}

Reply accept_request(App&, AppState& state, std::string id) {
  co_await social::post_request_accept(*state.social, std::move(id));
  co_return null_reply;
}

Reply decline_request(App&, AppState& state, std::string id) {
  co_await social::post_request_decline(*state.social, std::move(id));
  co_return null_reply;
}

Reply withdraw_request(App&, AppState& state, std::string id) {
  co_await social::withdraw_request(*state.social, std::move(id));
  co_return null_reply;
}

Reply remove_friend(App&, AppState& state, std::string id) {
  co_await social::remove_friend(*state.social, std::move(id));
  co_return null_reply;
}

Reply conversation(App&, AppState& state, std::string id) {
  std::vector<social::ChatMessage> messages = co_await social::conversation(*state.social, std::move(id));
  std::string out;
  social::write_chat_messages_json(messages, out);
  co_return out;
}

MessageToSend read_message(const CommandArgs& args) {
  std::string id = args.string("id");
  std::string body = args.string("body");
  return MessageToSend{std::move(id), std::move(body)};
}

Reply send_message(App&, AppState& state, MessageToSend message) {
  social::ChatMessage sent =
      co_await social::post_message(*state.social, std::move(message.id), std::move(message.body));
  std::string out;
  social::write_chat_message_json(sent, out);
  co_return out;
}

OpenChatCall read_open_chat(const CommandArgs& args) {
  return OpenChatCall{args.optional_string("id"), args.arrival()};
}

Reply set_open_chat(App&, AppState& state, OpenChatCall call) {
  co_await social::set_open_chat(*state.social, call.arrival, std::move(call.id));
  co_return null_reply;
}

}  // namespace vexo::app::commands
