// Joining a friend's party: the friend's presence, as the social part last received it, must name
// a joinable party in a game; the launch is then the title's with the party's join target.
#pragma once

#include "library/launch.hpp"
#include "social/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace vexo::social {
struct Social;
}

namespace vexo::library {

struct PartyToJoin {
  std::string title;
  std::string join;

  bool operator==(const PartyToJoin&) const = default;
};

// The first friend with exactly this id, when the party is joinable: "they are not on your friends
// list" for no such friend; "{gamename} is not in a party you can join" without an activity, a
// party, a join target, or an action exactly "join"; "{gamename} is not in a game" with no title.
PartyToJoin party_to_join(const social::FriendsState& state, const std::string& friend_id);

// Reads the friends state once, then launches the friend's title with the party's join target.
boost::asio::awaitable<std::uint32_t> join_friend(const LaunchParts& parts, social::Social& social,
                                                  const std::string& friend_id);

}  // namespace vexo::library
