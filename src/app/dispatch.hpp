// The page's 33 commands: matched by exact name, each run as its own task on the runtime, answered
// once with its JSON result or its error text.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/command_args.hpp"
#include "shell/shell.hpp"
#include "support/error.hpp"

namespace vexo::app {

// A command as the table runs it: returns its result as JSON text or throws. The App outlives the
// task: it drops its tasks before anything else.
using CommandFn = boost::asio::awaitable<std::string> (*)(App&, CommandArgs);

struct CommandEntry {
  std::string_view name;
  CommandFn run;
};

// Every command, in the page's order.
std::span<const CommandEntry> command_table();

// On the main thread: starts the named command's task and returns true, or returns false for a name
// that is not exactly one of the table's. Never answers the call itself (nor, once the App has shut
// down, starts anything).
bool invoke_handler(App& app, shell::Invoke& call);

// The error and every cause below it, joined by ": ", as a JSON string.
std::string error_text(const Error& error);

// The shared state for a command, or the error that it is not managed yet.
AppState& borrow_state(const App& app, std::string_view command);

// A command that uses the state and takes no arguments: borrows the state, then does the work.
template <auto work>
boost::asio::awaitable<std::string> with_state(App& app, CommandArgs args) {
  AppState& state = borrow_state(app, args.command());
  co_return co_await work(app, state);
}

// A command that uses the state: reads its arguments first, so that their errors come before the
// state's, then borrows the state and does the work with both.
template <auto read, auto work>
boost::asio::awaitable<std::string> with_args(App& app, CommandArgs args) {
  auto read_args = read(args);
  AppState& state = borrow_state(app, args.command());
  co_return co_await work(app, state, std::move(read_args));
}

}  // namespace vexo::app
