// The work behind the page's social commands that is more than one call of the service client:
// removing a friend, withdrawing a request, reading a whisper history and keeping the open chat.
#pragma once

#include "social/records.hpp"
#include "social/social.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo::social {

// DELETE on the service, then the lists are read again; a failed delete refreshes nothing.
boost::asio::awaitable<void> remove_friend(Social& social, std::string friend_id);
boost::asio::awaitable<void> withdraw_request(Social& social, std::string request_id);

// The whisper history with one friend, in the service's order; nothing in the state changes.
boost::asio::awaitable<std::vector<ChatMessage>> conversation(Social& social, std::string friend_id);

// The chat the page has open (none: no chat). `arrival` numbers the calls in the order the page
// made them: one that arrives after a later call has taken effect leaves the open chat as that
// call set it. Opening a chat clears its friend's unread count, publishes the state when there was
// a count, and then tells the service that the conversation was read; a failure of that last step
// is the result, and what was done before it stays.
boost::asio::awaitable<void> set_open_chat(Social& social, std::uint64_t arrival,
                                           std::optional<std::string> friend_id);

}  // namespace vexo::social
