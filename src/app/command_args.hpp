// A command's named arguments, read by key with the texts the page shows for a bad call:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json/json.hpp"

#include <fmt/format.h>

namespace vexo::app {

class CommandArgs {
 public:
  CommandArgs(std::string command, nlohmann::json args, std::uint64_t arrival = 0)
      : command_(std::move(command)), args_(std::move(args)), arrival_(arrival) {}

  const std::string& command() const { return command_; }
  // Numbers the calls in the order the page made them, from 1; each runs as its own task, so
  // this is the only order between them.
  std::uint64_t arrival() const { return arrival_; }

  // A required value of type T: a missing key and a value of another JSON type (null included) fail.
  template <typename T>
  T get(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value) throw invalid(key, fmt::format("command {} missing required key {}", command_, key));
    return convert<T>(key, *value);
  }
  std::string string(std::string_view key) const { return get<std::string>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }

  // Nothing for a missing key or null; any other value must be a string.
  std::optional<std::string> optional_string(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view reason) const;

  template <typename T>
  T convert(std::string_view key, const nlohmann::json& value) const {
    auto read = json::read<T>(json::write_compact(value));
    if (!read) throw invalid(key, read.error().message);
    return std::move(read).value();
  }

  std::string command_;
  nlohmann::json args_;
  std::uint64_t arrival_ = 0;
};

}  // namespace vexo::app
