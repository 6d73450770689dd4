#include "social/presence.hpp"

#include "social/social.hpp"
#include "social/social_json.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace vexo::social {

namespace asio = boost::asio;

std::string presence_text(const std::string& title, const Activity& activity) {
  nlohmann::json message = nlohmann::json::object();
  message["activity"] = activity_value(activity);
  message["title"] = title;
  message["type"] = "presence";
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Call with the presence turn held: the fields are read and the text queued in one turn, so
// two publications never go out in the opposite order of their reads.
asio::awaitable<void> publish_in_turn(Social& social) {
  bool share = true;
  {
    auto config = co_await social.config->read();
    share = config->share_presence;
  }
  std::string title;
  Activity activity;
  if (share) {
    {
      auto playing = co_await social.playing_title.read();
      title = playing->value_or("");
    }
    if (!title.empty()) {
      auto own = co_await social.own_activity.read();
      activity = *own;
    }
  }
  std::string text = presence_text(title, activity);
  auto outbox = co_await social.gateway_outbox.read();
  if (*outbox) (*outbox)->queue(std::move(text));
}

}  // namespace

asio::awaitable<void> publish_presence(Social& social) {
  auto turn = co_await social.presenting_.lock();
  co_await publish_in_turn(social);
}

asio::awaitable<void> set_playing_title(Social& social, std::optional<std::string> title) {
  auto turn = co_await social.presenting_.lock();
  {
    auto playing = co_await social.playing_title.write();
    *playing = std::move(title);
  }
  {
    auto activity = co_await social.own_activity.write();
    *activity = Activity{};
  }
  co_await publish_in_turn(social);
}

asio::awaitable<bool> set_activity(Social& social, std::string title, Activity activity) {
  // In the same turn as the check, so a game that just ended cannot put its activity beside
  // the next title.
  auto turn = co_await social.presenting_.lock();
  {
    auto playing = co_await social.playing_title.read();
    if (title.empty() || playing->value_or("") != title) co_return false;
  }
  {
    auto own = co_await social.own_activity.write();
    *own = std::move(activity);
  }
  co_await publish_in_turn(social);
  co_return true;
}

}  // namespace vexo::social
