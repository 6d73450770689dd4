#include "social/playing_title.hpp"

#include "social/social.hpp"

#include <utility>

namespace vexo::social {

boost::asio::awaitable<void> set_playing_title(Social& social, std::optional<std::string> title) {
  {
    auto playing = co_await social.playing_title.write();
    *playing = std::move(title);
  }
  {
    auto activity = co_await social.own_activity.write();
    *activity = Activity{};
  }
}

}  // namespace vexo::social
