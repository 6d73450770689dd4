// Reading environment variables through a function, so that tests can hand in their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::config {

// The value of a variable as raw bytes, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> process_env(std::string_view name);

// The variable's value when it is set, valid UTF-8 and not blank (Unicode white space); untrimmed.
std::optional<std::string> usable_env(const EnvLookup& env, std::string_view name);

}  // namespace vexo::config
