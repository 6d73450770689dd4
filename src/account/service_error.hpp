// The "message" of a failed reply from the maker's service. Callers use a message only when it is
// not empty and otherwise fall back to a text of their own ("HTTP {}"), so a failure here is no
// error of theirs, only the absence of a message.
#pragma once

#include "support/json/error.hpp"

#include <string>
#include <string_view>

namespace vexo::account {

// The body as a JSON object in which only "message" is known: a string, empty when absent; other
// keys are skipped. Anything but an object fails, as do a repeated or non-string "message" and
// anything but white space after the object.
json::Result<std::string> read_error_message(std::string_view body);

// As read_error_message, but the record's array form, [message], is accepted too.
json::Result<std::string> decode_service_error(std::string_view body);

}  // namespace vexo::account
