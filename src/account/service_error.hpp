// The "message" of a failed reply from the maker's service. Callers use a message only when it is
// not empty and otherwise fall back to a text of their own ("HTTP {}"), so a failure here is no
// error of theirs, only the absence of a message.
#pragma once

#include "support/json/error.hpp"

#include <string>
#include <string_view>

namespace vexo::account {

// The body as a record in which only "message" is known: a string, empty when absent; other keys
// are skipped. The record's array form, [message], is accepted too. A repeated or non-string
// "message", any other JSON value, and anything but white space after the record fail.
json::Result<std::string> decode_service_error(std::string_view body);

// The sign-in calls and the game session route read refusal bodies by the same rule.
inline json::Result<std::string> read_error_message(std::string_view body) {
  return decode_service_error(body);
}

}  // namespace vexo::account
