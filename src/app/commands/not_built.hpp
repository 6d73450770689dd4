// Commands whose work belongs to parts this version does not carry yet. Each still reads its
// arguments and borrows the state as it will, so a bad call fails exactly as it will then; the work
// itself fails with a text that says what is missing.
#pragma once

#include <string_view>
#include <vector>

#include "app/commands/commands.hpp"

namespace vexo::app::commands {

enum class ArgKind { string, boolean, optional_string };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// Reads `expected` in order, then borrows the state, then fails with "{feature} is not built into
// this version of the launcher".
Reply not_built(std::shared_ptr<App> app, CommandArgs args, std::vector<ArgSpec> expected,
                std::string_view feature);

}  // namespace vexo::app::commands
