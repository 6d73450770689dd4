// The body of PUT "/presence": the reporting game's title and the player's activity in it.
#pragma once

#include <string>
#include <type_traits>

#include "social/records.hpp"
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

}  // namespace vexo::localapi
