// A reply body as text: decoded from the charset that its Content-Type names, so a service that
// answers in another charset still gives readable messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http/message.hpp"

namespace vexo::http {

// The "charset" parameter of a Content-Type value, unquoted; none when it names none.
std::optional<std::string> charset_of(std::string_view content_type);

// `body` as UTF-8 text. UTF-8 when the first Content-Type names no charset, or one that this
// system cannot convert from; bytes that do not decode become U+FFFD.
std::string body_text(const Headers& headers, std::string_view body);

}  // namespace vexo::http
