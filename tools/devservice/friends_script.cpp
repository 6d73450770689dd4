/*
 * Fills in the player's friends, requests and messages and keeps them moving with timers.
 * start_friend_script sets off two endless loops, wander and play, which change a presence through
 * set_presence and arm their next turn with after; accepting a request and answering a whisper are
 * single timers. A timed change is stored in DevState first and then sent with push_event. Run
 * seed_social before the loops, since set_presence ignores ids that are not friends. The timers
 * hold DevState by reference, so it must outlive them.
 */
#include "tools/devservice/friends_script.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tools/devservice/gateway.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Lyra answers whispers, Orion comes and goes, Vega plays and opens her party.
const std::string answering = "f-lyra";
const std::string wandering = "f-orion";
const std::string playing = "f-vega";

json person(const std::string& id, const std::string& name, const std::string& tag) {
  return {{"id", id}, {"gamename", name}, {"gametag", tag}, {"avatar_url", ""}};
}

// The order matters: seed_social takes entry 3, Rigel, for the waiting request, so add new players
// at the end.
const std::vector<json>& known_players() {
  static const std::vector<json> players = {
      person("f-lyra", "Lyra", "1001"),     person("f-orion", "Orion", "2002"),
      person("f-vega", "Vega", "3003"),     person("p-rigel", "Rigel", "4004"),
      person("p-sirius", "Sirius", "5005"),
  };
  return players;
}

// Returns at once and runs then on the state's executor when the delay is over. The lambda takes
// its values as parameters, which the coroutine frame keeps; captures would vanish with the
// temporary lambda while the timer still waits.
void after(DevState& state, std::chrono::milliseconds delay, std::function<void()> then) {
  asio::co_spawn(
      state.executor,
      [](asio::any_io_executor executor, std::chrono::milliseconds delay,
         std::function<void()> then) -> asio::awaitable<void> {
        asio::steady_timer timer(executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        then();
      }(state.executor, delay, std::move(then)),
      asio::detached);
}

// Null for an unknown id. The pointer lasts only until state.friends changes: befriend appends and
// sorts.
json* friend_record(DevState& state, const std::string& id) {
  for (auto& f : state.friends)
    if (f["id"] == id) return &f;
  return nullptr;
}

// Changes a friend's presence and tells the gateway.
void set_presence(DevState& state, const std::string& id, bool online, const std::string& title,
                  json activity) {
  json* f = friend_record(state, id);
  if (!f) return;
  (*f)["online"] = online;
  (*f)["title"] = title;
  // A null activity removes the key rather than storing null, and the event leaves it out too.
  if (activity.is_null()) {
    f->erase("activity");
  } else {
    (*f)["activity"] = activity;
  }
  json event = {{"type", "friend.presence"}, {"player_id", id}, {"online", online}, {"title", title}};
  if (!activity.is_null()) event["activity"] = activity;
  push_event(state, std::move(event));
}

void wander(DevState& state, bool online) {
  set_presence(state, wandering, online, "", nullptr);
  // The next turn starts from a new coroutine, so the endless chain does not deepen the stack.
  after(state, state.options.friend_period, [&state, online] { wander(state, !online); });
}

void play(DevState& state, bool in_game) {
  if (in_game) {
    json activity = {
        {"show", "online"},
        {"state", "In a match"},
        {"location", "Falling Field"},
        {"mode", "Co-op"},
        {"progress", {{"type", "start_time"}, {"value", now_text()}}},
        {"party",
         {{"id", "party-vega"}, {"size", 2}, {"max", 4}, {"join", "party-vega-1"}, {"actions", {"join"}}}}};
    set_presence(state, playing, true, "starfall", activity);
  } else {
    set_presence(state, playing, true, "", json{{"show", "online"}});
  }
  after(state, state.options.friend_period * 2, [&state, in_game] { play(state, !in_game); });
}

}  // namespace

void seed_social(DevState& state) {
  state.player = {{"id", "p-nova"},
                  {"vexo_uuid", "5b1f7e7a-0c2d-4f8e-9a51-6d2c0e4b9f10"},
                  {"gamename", "Nova"},
                  {"gametag", "0042"},
                  {"game_id", "g-nova"},
                  {"avatar_url", ""},
                  {"roles", {"player"}},
                  {"level", 7},
                  {"xp", 1234},
                  {"xp_into_level", 34},
                  {"xp_for_next_level", 500}};
  for (const auto& id : {answering, wandering, playing}) {
    for (const auto& p : known_players())
      if (p["id"] == id) befriend(state, p);
  }
  // Must follow befriend, which adds each friend as offline. The other two stay offline until the
  // script starts.
  set_presence(state, answering, true, "", json{{"show", "online"}, {"state", "Whisper me"}});
  state.incoming.push_back(
      {{"id", "rq-rigel"}, {"person", known_players()[3]}, {"sent", "2026-12-15T18:00:00Z"}});
  state.conversations[answering].push_back({{"id", state.new_id("m-")},
                                            {"from_id", answering},
                                            {"to_id", state.player["id"]},
                                            {"body", "Welcome! Whisper me anything."},
                                            {"sent_at", "2026-12-15T18:05:00Z"}});
  state.unread[answering] = 1;
}

std::optional<json> find_player(const std::string& gamename, const std::string& gametag) {
  for (const auto& p : known_players())
    if (p["gamename"] == gamename && p["gametag"] == gametag) return p;
  return std::nullopt;
}

// Gives a new friend an offline record; "f-lyra" gets the game id "g-f-lyra". It does not look for
// an existing record, so call it once per person.
json befriend(DevState& state, const json& someone) {
  json added = someone;
  added["game_id"] = "g-" + someone["id"].get<std::string>();
  added["since"] = now_text();
  added["online"] = false;
  added["title"] = "";
  state.friends.push_back(added);
  std::stable_sort(state.friends.begin(), state.friends.end(), [](const json& a, const json& b) {
    return a["gamename"].get<std::string>() < b["gamename"].get<std::string>();
  });
  return added;
}

void accept_later(DevState& state, const std::string& person_id) {
  after(state, std::chrono::seconds(3), [&state, person_id] {
    // Searched for after the wait, because the request may be gone from the list by then.
    auto sent = std::find_if(state.outgoing.begin(), state.outgoing.end(),
                             [&](const json& r) { return r["person"]["id"] == person_id; });
    if (sent == state.outgoing.end()) return;
    // A copy, since the erase below destroys the record it comes from.
    json someone = (*sent)["person"];
    state.outgoing.erase(sent);
    push_event(state, {{"type", "friend.accepted"}, {"friend", befriend(state, someone)}});
  });
}

void answer_whisper_later(DevState& state, const std::string& friend_id, const std::string& body) {
  if (friend_id != answering) return;
  after(state, std::chrono::milliseconds(800), [&state, body] {
    // The friendship may have ended during the 800 ms; then no answer comes.
    if (!friend_record(state, answering)) return;
    json message = {{"id", state.new_id("m-")},
                    {"from_id", answering},
                    {"to_id", state.player["id"]},
                    {"body", fmt::format("You said \"{}\". Nice to hear from you!", body)},
                    {"sent_at", now_text()}};
    state.conversations[answering].push_back(message);
    ++state.unread[answering];
    push_event(state, {{"type", "chat.message"}, {"message", message}});
    fmt::print("Lyra answered a whisper\n");
  });
}

void start_friend_script(DevState& state) {
  wander(state, true);
  // Half a period apart from Orion: with the default 15 s he changes at 0, 15 and 30 s, Vega at
  // 7.5 and 37.5 s, so their events do not coincide.
  after(state, state.options.friend_period / 2, [&state] { play(state, true); });
}

}  // namespace vexo::devservice
