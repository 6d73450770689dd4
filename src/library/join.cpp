#include "library/join.hpp"

#include "social/social.hpp"
#include "support/error.hpp"

#include <algorithm>
#include <utility>

namespace vexo::library {

PartyToJoin party_to_join(const social::FriendsState& state, const std::string& friend_id) {
  auto found = std::find_if(state.friends.begin(), state.friends.end(),
                            [&](const social::Friend& f) { return f.id == friend_id; });
  if (found == state.friends.end()) throw Error("they are not on your friends list");
  const auto& person = *found;
  const social::Party* party = person.activity && person.activity->party ? &*person.activity->party : nullptr;
  const bool joinable =
      party != nullptr && !party->join.empty() &&
      std::find(party->actions.begin(), party->actions.end(), "join") != party->actions.end();
  if (!joinable) throw Error::format("{} is not in a party you can join", person.gamename);
  if (person.title.empty()) throw Error::format("{} is not in a game", person.gamename);
  return PartyToJoin{person.title, party->join};
}

boost::asio::awaitable<std::uint32_t> join_friend(const LaunchParts& parts, social::Social& social,
                                                  const std::string& friend_id) {
  const auto state = co_await social::social_snapshot(social);
  auto party = party_to_join(state, friend_id);
  co_return co_await launch_game(parts, std::move(party.title), std::move(party.join));
}

}  // namespace vexo::library
