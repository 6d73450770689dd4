// The few pieces of the desktop-entry file format that the launcher writes and reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexo::shell::desktop_entry {

// A value of type string, with backslash, newline, tab and carriage return escaped.
std::string escape_string(std::string_view value);

// One argument of an Exec key, quoted in whole so no character of it is taken as a field
// code, a separator or anything a shell would act on. The result is ready to be the value
// (string escaping applied).
std::string quote_exec_argument(std::string_view argument);

// The value of `key` in group `group` of `text`, unescaped; the last one when repeated.
std::optional<std::string> find_value(std::string_view text, std::string_view group, std::string_view key);

}  // namespace vexo::shell::desktop_entry
