#include "app/dispatch.hpp"

#include "support/async/task.hpp"
#include "support/json/writer.hpp"

#include <atomic>
#include <cstdint>

namespace vexo::app {

namespace {

// Calls are numbered as they come in, before their tasks start in whatever order the runtime picks.
std::atomic<std::uint64_t> arrivals{0};

boost::asio::awaitable<void> run_command(CommandFn fn, App& app, std::string name, nlohmann::json args,
                                         std::uint64_t arrival, std::shared_ptr<shell::Responder> responder) {
  std::optional<Error> failure;
  std::string result;
  try {
    result = co_await fn(app, CommandArgs(std::move(name), std::move(args), arrival));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (failure) {
    responder->reject(error_text(*failure));
  } else {
    responder->resolve(std::move(result));
  }
}

}  // namespace

bool invoke_handler(App& app, shell::Invoke& call) {
  for (const auto& entry : command_table()) {
    if (entry.name != call.command) continue;
    if (app.has_ended()) return true;
    const std::uint64_t arrival = arrivals.fetch_add(1) + 1;
    async::spawn(
        app.runtime().executor(),
        run_command(entry.run, app, call.command, std::move(call.args), arrival, std::move(call.responder)),
        std::string(entry.name));
    return true;
  }
  return false;
}

std::string error_text(const Error& error) {
  std::string out;
  json::append_string(out, error.text());
  return out;
}

AppState& borrow_state(const App& app, std::string_view command) {
  AppState* state = app.state();
  if (!state) {
    throw Error::format("the launcher's state is not managed yet: argument `state` of command `{}`", command);
  }
  return *state;
}

}  // namespace vexo::app
