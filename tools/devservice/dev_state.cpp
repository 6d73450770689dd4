/*
 * Checks a request's session token against the in-memory state and supplies the shared 401 reply
 * and UTC timestamp text.
 */
#include "tools/devservice/dev_state.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace vexo::devservice {

std::optional<bool> bearer_valid(const DevState& state, const http::Request& request) {
  auto header = request.headers.find("Authorization");
  if (!header) return std::nullopt;
  constexpr std::string_view scheme = "Bearer ";
  // A header with another scheme counts as a bad token, not as a missing one; the prefix match is
  // case-sensitive.
  if (!header->starts_with(scheme)) return false;
  return state.session_tokens.contains(std::string(header->substr(scheme.size())));
}

http::Response unauthorised() {
  return http::Response::json_error(401, "unauthorized", "the session token is missing, wrong or expired");
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

}  // namespace vexo::devservice
