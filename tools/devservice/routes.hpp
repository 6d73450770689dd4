// The development service's routes, each group adding itself to the one router. Every handler
// runs on the service's single thread and shares the one DevState.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http/router.hpp"
#include "tools/devservice/dev_state.hpp"

namespace vexo::devservice {

using StatePtr = std::shared_ptr<DevState>;

// "/v1/auth/..." and the two pages a sign-in's browser or QR code opens.
void add_auth_routes(http::Router& router, const StatePtr& state);
// The catalogue, content endpoints, notices and player counts (exact paths).
void add_catalog_routes(http::Router& router, const StatePtr& state);
// "/v1/friends", "/v1/gateway" and "/dev/presence" (exact paths).
void add_social_routes(http::Router& router, const StatePtr& state);

// The routes with ids in their paths; nothing when none takes the request.
std::optional<http::Response> catalog_path_route(DevState& state, const http::Request& request);
std::optional<http::Response> social_path_route(DevState& state, const http::Request& request);

// The path after `prefix`, cut at "/" and each segment percent-decoded; nothing when the path does
// not start with it or a segment is empty.
std::optional<std::vector<std::string>> path_segments(std::string_view path, std::string_view prefix);

// The body read as a JSON object; nothing when it is not one.
std::optional<nlohmann::json> json_object_body(const http::Request& request);

}  // namespace vexo::devservice
