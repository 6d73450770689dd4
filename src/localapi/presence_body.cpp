#include "localapi/presence_body.hpp"

#include <utility>

#include "support/json/json.hpp"
#include "support/log.hpp"

namespace vexo::localapi {
namespace {

http::Response refuse(unsigned status, std::string body) {
  log::trace(log::target::http, "rejecting request", {{"status", status}, {"body", body}, {"kind", "json"}});
  return http::Response::text(status, std::move(body));
}

}  // namespace

std::variant<PresenceBody, http::Response> read_presence_body(std::string_view body) {
  auto read = json::read<PresenceBody>(body);
  if (read) return std::move(read).value();
  const auto& error = read.error();
  if (error.is_syntax()) return refuse(400, "Failed to parse the request body as JSON: " + error.text());
  return refuse(422, "Failed to deserialize the JSON body into the target type: " + error.text());
}

}  // namespace vexo::localapi
