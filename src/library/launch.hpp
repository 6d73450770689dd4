// Starting a title's installed release: every check in its order, the game's command line, the
// process, its table entry, the "game" event, the title being played and the watcher.
#pragma once

#include "library/library.hpp"
#include "library/runner.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexo::account {
struct Account;
}
namespace vexo::localapi {
struct LocalApi;
}

namespace vexo::library {

// What a launch reads and changes. The configuration is the library's.
struct LaunchParts {
  std::shared_ptr<account::Account> account;
  std::shared_ptr<Library> library;
  std::shared_ptr<const localapi::LocalApi> local_api;
  std::shared_ptr<Runner> runner;
  // Hides window "main" when hide_on_play is on; its failure is dropped.
  std::function<void()> hide_main_window;
};

// The release's own arguments, then "--", "--launcher-port=PORT", "--launcher-secret=SECRET" and,
// when joining, "--join=TARGET", each one argument. Refuses a NUL byte in any of them, since the
// system would cut the argument there.
std::vector<std::string> game_command_line(const std::string& title,
                                           const std::vector<std::string>& release_args, std::uint16_t port,
                                           const std::string& secret, const std::optional<std::string>& join);

// Starts the title's game and answers its process id. The first failing check ends the launch with
// its text and changes nothing: "sign in before starting a game", "{} is still installing", "{} is
// not in the library", "{} did not verify; repair it first", "{} is not installed", "the installed
// release of {} does not say what to run", the manifest path's own error, "{} is missing; verify the
// install", "{} is already running", then "start {path}" with the system's reason. The running
// check, the process creation and the table insert happen under one hold of the table, so two
// launches of one title start one process.
boost::asio::awaitable<std::uint32_t> launch_game(const LaunchParts& parts, std::string title,
                                                  std::optional<std::string> join);

}  // namespace vexo::library
