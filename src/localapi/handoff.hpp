// The hand-off "handoff.json": an updating launcher leaves its port and secret in it so that the
// next launcher, started by the update, can take both over and running games keep their address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json/record.hpp"

namespace vexo::localapi {

struct Handoff {
  std::uint16_t port = 0;
  std::string secret;
  std::int64_t written_at = 0;  // whole seconds since 1970 when it was written
};

constexpr auto json_record(std::type_identity<Handoff>) {
  using namespace vexo::json;
  return record("Handoff", required("port", &Handoff::port), required("secret", &Handoff::secret),
                required("written_at", &Handoff::written_at));
}

// A hand-off is taken over while its age is below this many seconds.
inline constexpr std::uint64_t handoff_age_bound = 121;

// The whole text as a hand-off: one object holding each key exactly once (other keys skipped) or an
// array of exactly the three values, nothing but white space after it. Only a port from 1 to 65535
// and a secret of 64 lowercase hexadecimal digits are taken, so a planted or damaged file can
// neither hand this launcher a secret that others can guess nor an address it cannot bind.
std::optional<Handoff> parse_handoff(std::string_view text);

// Reads handoff.json (never through a link, and only from a discovery folder that is this user's
// own), deletes it before looking at its content, and parses it. Whatever is found there in such a
// folder is deleted, a file too large to read and a link (never its target) included. Absent,
// unreadable or invalid: nullopt, with nothing logged. A failed deletion is ignored.
std::optional<Handoff> read_handoff();

// now - written_at wrapping as unsigned 64-bit: a time stamp in the future or before 1970 gives a
// very large age.
std::uint64_t handoff_age(std::int64_t now, std::int64_t written_at);
bool is_fresh(std::uint64_t age);

// read_handoff, and the hand-off only when it is fresh at `now`; a stale one is logged with its age.
std::optional<Handoff> take_fresh_handoff(std::int64_t now);

// Replaces handoff.json with the compact record (mode 0600, a link replaced, never written through).
// The discovery folder is not created here: the lockfile already lives in it. Logs the outcome and
// never fails.
void write_handoff(std::uint16_t port, const std::string& secret, std::int64_t now);

}  // namespace vexo::localapi
