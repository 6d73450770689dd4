// The check of the run's secret that guards every route but the health probe.
#pragma once

#include <optional>
#include <string_view>

#include "support/http/message.hpp"

namespace vexo::localapi {

// True when the request presents the secret: the first "Authorization" header as "Bearer "
// and the token, else (only when that header gives no token) `query_secret`. The bytes are
// compared in time that depends only on the length. An empty secret authorises nobody.
// Allocates nothing and logs nothing.
bool authorise_request(const http::Headers& headers, std::optional<std::string_view> query_secret,
                       std::string_view secret);

// 401, plain text "unauthorised".
http::Response unauthorised();

}  // namespace vexo::localapi
