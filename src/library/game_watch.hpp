// The watcher of one started game, and stopping a game: the watcher alone ends the process,
// removes its entry and tells the page, so an entry stands exactly while its process does.
#pragma once

#include "library/runner.hpp"
#include "localapi/state.hpp"
#include "shell/process.hpp"
#include "support/async/one_shot.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

namespace vexo::library {

using StopReceiver = async::OneShot<std::monostate>::Receiver;

// Waits for the game's end or its stop signal (a fired or dropped sender), whichever comes first.
// On a stop it logs "stopping the game" and kills the process through its pidfd, then waits for
// the end all the same. It logs "the game exited" (title, status) or "could not wait for the game"
// (title, err), removes the entry, sends "game" (running false, pid null, and the count of games
// linked right now, so the end of one game does not tell the page that the others unlinked) and
// reports the title being played. It never fails.
boost::asio::awaitable<void> watch_game(shell::Process process, StopReceiver stop, std::string title,
                                        std::shared_ptr<Runner> runner,
                                        std::shared_ptr<const localapi::LinkCounter> links);

// Starts watch_game as a detached task on the executor.
void spawn_watch_game(const boost::asio::any_io_executor& executor, shell::Process process, StopReceiver stop,
                      std::string title, std::shared_ptr<Runner> runner,
                      std::shared_ptr<const localapi::LinkCounter> links);

// Fires the game's stop signal and returns without waiting for the end; a second call for a game
// still stopping finds no signal and does nothing. Fails with "{id} is not running" when the
// table has no entry.
boost::asio::awaitable<void> stop_game(Runner& runner, const std::string& id);

}  // namespace vexo::library
