#include "library/game_watch.hpp"

#include "shell/process_end.hpp"
#include "support/async/channel.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace vexo::library {

namespace {

namespace asio = boost::asio;

// What wakes the watcher: the process ended (or could not be watched), or the stop signal came.
struct Wake {
  enum class Kind { ended, stop } kind;
  std::optional<std::string> wait_error;
};
using Wakes = std::shared_ptr<async::Channel<Wake>>;

asio::awaitable<void> signal_end(int pidfd, Wakes wakes) {
  Wake wake{Wake::Kind::ended, std::nullopt};
  try {
    co_await shell::wait_for_end(pidfd);
  } catch (const std::exception& e) {
    wake.wait_error = Error::from(e).text();
  }
  wakes->try_send(std::move(wake));
}

// Completes when the sender fires and also when it is dropped unfired.
asio::awaitable<void> signal_stop(StopReceiver stop, Wakes wakes) {
  try {
    co_await stop.receive();
  } catch (const std::exception&) {
    // A dropped sender stops the game too.
  }
  wakes->try_send(Wake{Wake::Kind::stop, std::nullopt});
}

// The end of a pidfd wait that reported no error, reaped; a wait that cannot reap is an error.
std::optional<shell::ExitStatus> reap(shell::Process& process, std::optional<std::string>& error) {
  try {
    if (auto status = process.try_wait()) return status;
    error = "the process had not ended when its end was reported";
  } catch (const std::exception& e) {
    error = Error::from(e).text();
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> watch_game(shell::Process process, StopReceiver stop, std::string title,
                                 std::shared_ptr<Runner> runner,
                                 std::shared_ptr<const localapi::LinkCounter> links) {
  auto executor = co_await asio::this_coro::executor;
  auto wakes = std::make_shared<async::Channel<Wake>>();
  async::spawn(executor, signal_end(process.pidfd(), wakes), "wait for the game");
  async::spawn(executor, signal_stop(std::move(stop), wakes), "wait for the game's stop");

  std::optional<std::string> error;
  std::optional<shell::ExitStatus> status;
  for (;;) {
    auto wake = co_await wakes->receive();
    if (!wake) break;  // never closed while the watcher runs
    if (wake->kind == Wake::Kind::stop) {
      log::info(log::target::runner, "stopping the game", {{"title", title}});
      try {
        process.kill(SIGKILL);
      } catch (const std::exception&) {
        // The game stays until it ends by itself; signal_end still reports that end.
      }
      continue;
    }
    error = std::move(wake->wait_error);
    if (!error) status = reap(process, error);
    break;
  }

  if (status) {
    log::info(log::target::runner, "the game exited", {{"title", title}, {"status", status->text()}});
  } else {
    log::warn(log::target::runner, "could not wait for the game",
              {{"title", title}, {"err", error.value_or("the watch ended early")}});
  }
  {
    auto games = co_await runner->games.lock();
    games->erase(title);
  }
  emit_game(runner->events, title, false, std::nullopt, links->load());
  co_await publish_playing(*runner);
}

void spawn_watch_game(const asio::any_io_executor& executor, shell::Process process, StopReceiver stop,
                      std::string title, std::shared_ptr<Runner> runner,
                      std::shared_ptr<const localapi::LinkCounter> links) {
  async::spawn(
      executor,
      watch_game(std::move(process), std::move(stop), std::move(title), std::move(runner), std::move(links)),
      "watch the game");
}

asio::awaitable<void> stop_game(Runner& runner, const std::string& id) {
  auto games = co_await runner.games.lock();
  auto found = games->find(id);
  if (found == games->end()) throw Error::format("{} is not running", id);
  if (auto sender = std::exchange(found->second.stop, std::nullopt)) sender->send(std::monostate{});
}

}  // namespace vexo::library
