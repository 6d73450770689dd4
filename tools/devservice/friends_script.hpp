// The demo player's friends and the people the service knows, and what the scripted friends do
// by themselves: one answers whispers, one goes online and offline, one joins a game and opens a
// party that others can join.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/devservice/dev_state.hpp"

namespace vexo::devservice {

// The demo player, the friends, an incoming request and the first conversation.
void seed_social(DevState& state);

// The Person record of a known player, by gamename and gametag.
std::optional<nlohmann::json> find_player(const std::string& gamename, const std::string& gametag);

// Adds `person` (a Person record) to the friends, sorted by gamename; the Friend record.
nlohmann::json befriend(DevState& state, const nlohmann::json& person);

// A request the player sent is accepted a moment later.
void accept_later(DevState& state, const std::string& person_id);

// The scripted friend answers a whisper after a moment; other friends keep quiet.
void answer_whisper_later(DevState& state, const std::string& friend_id, const std::string& body);

// Starts the friends' own rhythm on the service's executor; it runs until the executor stops.
// The state must outlive the executor's tasks.
void start_friend_script(DevState& state);

}  // namespace vexo::devservice
