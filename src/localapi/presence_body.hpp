// The body of PUT "/presence": the reporting game's title and the player's activity in it.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "social/records.hpp"
#include "support/http/message.hpp"
#include "support/json/record.hpp"

namespace vexo::localapi {

struct PresenceBody {
  std::string title;
  social::Activity activity;
};

constexpr auto json_record(std::type_identity<PresenceBody>) {
  using namespace vexo::json;
  return record("PresenceBody", field("title", &PresenceBody::title),
                field("activity", &PresenceBody::activity));
}

// The body as the router buffered it (content type and size already checked): the record, or
// the plain-text refusal, 400 for bytes that are not one JSON value and 422 for JSON that does
// not fit. Unknown keys are skipped without recursing, so no nesting depth can exhaust the stack.
std::variant<PresenceBody, http::Response> read_presence_body(std::string_view body);

}  // namespace vexo::localapi
