// The check of the run's secret that guards every route but the health probe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/http/message.hpp"
#include "support/http/router.hpp"

namespace vexo::localapi {

// True when the request presents the secret: the first "Authorization" header as "Bearer "
// and the token, else (only when that header gives no token) `query_secret`. The bytes are
// compared in time that depends only on the length. An empty secret authorises nobody.
// Allocates nothing and logs nothing.
bool authorise_request(const http::Headers& headers, std::optional<std::string_view> query_secret,
                       std::string_view secret);

// 401, plain text "unauthorised".
http::Response unauthorised();

// `options` with the secret decided on the head, as the route's handler decides it (`from_query`:
// also the query key "secret"), so that a sender without it never has a byte of a body read and
// its connection ends with the reply.
http::RouteOptions secret_on_head(std::shared_ptr<const std::string> secret, bool from_query,
                                  http::RouteOptions options = {});

}  // namespace vexo::localapi
