#include "app/commands/not_built.hpp"

#include "app/dispatch.hpp"

namespace vexo::app::commands {

namespace {

void read_args(const CommandArgs& args, const std::vector<ArgSpec>& expected) {
  for (const auto& arg : expected) {
    switch (arg.kind) {
      case ArgKind::string:
        args.string(arg.key);
        break;
      case ArgKind::boolean:
        args.boolean(arg.key);
        break;
      case ArgKind::optional_string:
        args.optional_string(arg.key);
        break;
    }
  }
}

}  // namespace

Reply not_built(std::shared_ptr<App> app, CommandArgs args, std::vector<ArgSpec> expected,
                std::string_view feature) {
  read_args(args, expected);
  borrow_state(*app, args.command());
  throw Error::format("{} is not built into this version of the launcher", feature);
  co_return "";
}

}  // namespace vexo::app::commands
