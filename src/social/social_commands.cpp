#include "social/social_commands.hpp"

#include "social/social_client.hpp"

#include <utility>

namespace vexo::social {

boost::asio::awaitable<void> remove_friend(Social& social, std::string friend_id) {
  co_await delete_social(social, social_route("/v1/friends/", friend_id));
  co_await fetch_friends(social);
}

boost::asio::awaitable<void> withdraw_request(Social& social, std::string request_id) {
  co_await delete_social(social, social_route("/v1/friends/requests/", request_id));
  co_await fetch_friends(social);
}

boost::asio::awaitable<std::vector<ChatMessage>> conversation(Social& social, std::string friend_id) {
  Conversation history =
      co_await get_json<Conversation>(social, social_route("/v1/friends/", friend_id, "/messages"));
  co_return std::move(history.messages);
}

boost::asio::awaitable<void> set_open_chat(Social& social, std::uint64_t arrival,
                                           std::optional<std::string> friend_id) {
  {
    auto open = co_await social.open_chat.write();
    // The page closes a chat and opens the next without waiting, so the calls can reach the lock
    // out of order; the later call wins.
    if (arrival >= open->arrival) *open = OpenChat{friend_id, arrival};
  }
  if (!friend_id) co_return;
  bool had_count = false;
  {
    auto state = co_await social.friends_state.write();
    had_count = state->unread.erase(*friend_id) > 0;
  }
  if (!had_count) co_return;
  co_await publish_social(social);
  co_await post_json<nlohmann::json>(social, social_route("/v1/conversations/", *friend_id, "/read"),
                                     nlohmann::json::object());
}

}  // namespace vexo::social
