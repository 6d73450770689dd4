// The names of the eight events the core pushes to the page and to in-process listeners.
#pragma once

#include <string_view>

namespace vexo::shell::events {

inline constexpr std::string_view account = "account";
inline constexpr std::string_view library = "library";
inline constexpr std::string_view progress = "progress";
inline constexpr std::string_view game = "game";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view presence = "presence";
inline constexpr std::string_view friends = "friends";
inline constexpr std::string_view chat = "chat";

}  // namespace vexo::shell::events
