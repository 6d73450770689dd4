// Query strings decoded as HTML forms.
#pragma once

#include "support/http/message.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::http {

// Pairs split at "&" (empty pieces skipped), name and value at the first "="; "+" is a space,
// percent escapes are decoded (a malformed one stays as written), and bytes that are not
// UTF-8 become U+FFFD. In the order they came.
std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view query);

// The same pairs as a map; a later pair with the same name replaces an earlier one.
Query decode_query(std::string_view query);

}  // namespace vexo::http
