// A reply gathered by its caller rather than by the client, so that a body cut off or too large after
// the head is told apart from a service that did not answer at all.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "support/http/client.hpp"

namespace vexo::http {

struct GatheredReply {
  int status = 0;  // 0: no head arrived
  std::string body;
  std::optional<Error> failure;  // the request's error, if it failed (before or after the head)
};

// Sends `request` on `client`, keeping the status and at most `limit` bytes of body; a longer body
// fails the request with "{what} is larger than {limit} bytes". Never throws for a failed request:
// the failure is in the result.
boost::asio::awaitable<GatheredReply> gather_reply(Client& client, ClientRequest request, std::size_t limit,
                                                   std::string what);

}  // namespace vexo::http
