// Starting the local API: its address and secret, the lockfile, the server task and the keeper.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "localapi/state.hpp"
#include "support/async/clock.hpp"

namespace vexo::localapi {

// Once per process, during setup. Takes over the previous launcher's address from its hand-off
// or binds a fresh one, writes launcher.json, then starts the server and the lockfile keeper on
// the caller's executor (they run until the process ends; `events` and `clock` must live as long). Fails with
// "bind the local API to 127.0.0.1" over the cause, or with write_lockfile's error; nothing is
// left running then.
boost::asio::awaitable<std::shared_ptr<const LocalApi>> start_local_api(
    shell::EventSink& events, std::shared_ptr<account::Account> account,
    std::shared_ptr<social::Social> social, async::Clock& clock);

// start_local_api on the runtime's executor while the calling (main) thread waits; rethrows its
// error unchanged.
std::shared_ptr<const LocalApi> block_on_start(const boost::asio::any_io_executor& executor,
                                               shell::EventSink& events,
                                               std::shared_ptr<account::Account> account,
                                               std::shared_ptr<social::Social> social, async::Clock& clock);

// Deletes the running API's lockfile (at exit, before an update); logs and never fails.
void remove_lockfile(const LocalApi& api);

}  // namespace vexo::localapi
