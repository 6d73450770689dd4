// The first read of every inbound gateway frame: its type and sequence number, with the event's
// own fields skipped unread.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::social {

struct Envelope {
  std::string type;  // "" when the frame names none
  std::optional<std::uint64_t> seq;

  bool operator==(const Envelope&) const = default;
};

constexpr auto json_record(std::type_identity<Envelope>) {
  using namespace vexo::json;
  return record("Envelope", field("type", &Envelope::type), field("seq", &Envelope::seq));
}

// None for a frame that is not one JSON object (or its array form) with these two keys.
std::optional<Envelope> read_envelope(std::string_view frame);

}  // namespace vexo::social
