// What the launcher does for a game's requests on its link, through the social operations.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "localapi/link_outbox.hpp"

namespace vexo::social {
// Declared only, which is enough for the shared pointers below.
struct Social;
}

namespace vexo::localapi {

// Parameters are taken by value, so the coroutine owns them while it is suspended. Its sender copy
// also keeps the queue open until the task ends, leaving time for the answer.
boost::asio::awaitable<void> handle_chat_send(std::shared_ptr<social::Social> social, LinkSender sender,
                                              std::string to, std::string body);
boost::asio::awaitable<void> handle_friend_add(std::shared_ptr<social::Social> social, LinkSender sender,
                                               std::string gamename, std::string gametag);
// Takes no sender, since the game gets no answer frame from it.
boost::asio::awaitable<void> handle_friend_accept(std::shared_ptr<social::Social> social,
                                                  std::string request_id);
boost::asio::awaitable<void> handle_friend_decline(std::shared_ptr<social::Social> social,
                                                   std::string request_id);

}  // namespace vexo::localapi
