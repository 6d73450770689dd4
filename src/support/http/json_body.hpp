// The request checks of a route that takes a JSON body: the content type before any byte
// of the body is read, then the body limit. Decoding the JSON is the route's own business.
#pragma once

#include "support/http/router.hpp"

#include <optional>
#include <string_view>

namespace vexo::http {

inline constexpr std::size_t json_body_limit = 2 * 1024 * 1024;

// True for application/json and application/<anything>+json, in any case, parameters ignored;
// the value must hold only tab and printable ASCII.
bool is_json_content_type(std::string_view value);

// Nothing when the first Content-Type is JSON, else 415 "Expected request with
// `Content-Type: application/json`".
std::optional<Response> check_json_content_type(const Request& request);

// Options for a route with a JSON body: the content-type check and the 2 MiB limit (longer
// bodies get 413 "Failed to buffer the request body: length limit exceeded").
RouteOptions json_body_route();

}  // namespace vexo::http
