#include "config/environment.hpp"

#include "support/text.hpp"

#include <cstdlib>

namespace vexo::config {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> usable_env(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || !text::is_valid_utf8(*value) || text::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace vexo::config
