/*
 * Runs one social operation per game request and reports how it went. Each handler awaits the
 * operation, keeps a standard exception as an Error and deals with it after the try block;
 * anything else thrown passes to the caller. Sending a chat and adding a friend answer the game
 * with a frame, while accepting and declining only log a failure.
 */
#include "localapi/link_requests.hpp"

#include <optional>
#include <utility>

#include "localapi/link_frames.hpp"
#include "social/social_client.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::localapi {

namespace asio = boost::asio;

// The reasons games get are the error's own message, without the chain of causes.
asio::awaitable<void> handle_chat_send(std::shared_ptr<social::Social> social, LinkSender sender,
                                       std::string to, std::string body) {
  std::optional<social::ChatMessage> sent;
  std::optional<Error> failure;
  try {
    // The body is moved, but the recipient is not: the failure frame below still needs it.
    sent = co_await social::post_message(*social, to, std::move(body));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (sent) {
    sender.put(chat_echo_frame(*sent));
    co_return;
  }
  log::warn(log::target::localapi, "a whisper from the game failed", {{"err", failure->message()}});
  sender.put(chat_failed_frame(to, failure->message()));
}

asio::awaitable<void> handle_friend_add(std::shared_ptr<social::Social> social, LinkSender sender,
                                        std::string gamename, std::string gametag) {
  // Built before both parts are moved away: "Ann" and "EU1" give "Ann#EU1", which either answer
  // carries.
  const std::string game_id = gamename + "#" + gametag;
  std::optional<Error> failure;
  try {
    co_await social::post_friend_add(*social, std::move(gamename), std::move(gametag));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  // The frame is the sole report here; unlike a failed chat, a failed add is not logged.
  sender.put(failure ? friend_failed_frame(game_id, failure->message()) : friend_added_frame(game_id));
}

asio::awaitable<void> handle_friend_accept(std::shared_ptr<social::Social> social, std::string request_id) {
  std::optional<Error> failure;
  try {
    co_await social::post_request_accept(*social, std::move(request_id));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  // Success is silent: no frame and no log line.
  if (failure)
    log::warn(log::target::localapi, "could not accept a friend request", {{"err", failure->message()}});
}

asio::awaitable<void> handle_friend_decline(std::shared_ptr<social::Social> social, std::string request_id) {
  std::optional<Error> failure;
  try {
    co_await social::post_request_decline(*social, std::move(request_id));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (failure)
    log::warn(log::target::localapi, "could not decline a friend request", {{"err", failure->message()}});
}

}  // namespace vexo::localapi
