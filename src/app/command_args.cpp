#include "app/command_args.hpp"

namespace vexo::app {

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return Error::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::optional<std::string> CommandArgs::optional_string(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  return convert<std::string>(key, *value);
}

}  // namespace vexo::app
