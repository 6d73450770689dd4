// What may stand in a request's header field.
#pragma once

#include <string_view>

namespace vexo::http {

// A field name is an HTTP token.
bool valid_header_name(std::string_view name);
// A value holds no control character but a tab, so it can never end the field or the head.
bool valid_header_value(std::string_view value);

}  // namespace vexo::http
