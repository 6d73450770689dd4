// The gateway: one WebSocket per signed-in launcher. It opens with a "hello" holding the whole
// friends state, then pushes each change as it happens, every frame numbered per connection.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/http/message.hpp"
#include "tools/devservice/dev_state.hpp"

namespace vexo::devservice {

// The upgrade of "/v1/gateway"; 401 without a live session.
http::Response open_gateway(const std::shared_ptr<DevState>& state, const http::Request& request);

// Sends `event` (its "type" and fields) to every open connection, each with its next "seq".
void push_event(DevState& state, nlohmann::json event);

// {"friends","incoming","outgoing","unread","conversations"} as the hello and a resync carry them.
nlohmann::json friends_state(const DevState& state);

}  // namespace vexo::devservice
