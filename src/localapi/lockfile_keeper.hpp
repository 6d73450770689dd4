// The lockfile keeper: puts launcher.json back when it has gone, so games can still find the
// running launcher.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/async/cancel.hpp"
#include "support/async/clock.hpp"

namespace vexo::localapi {

inline constexpr std::chrono::seconds lockfile_check_period{5};

// Every 5 s on `clock`, the first check 5 s after the start: when the lockfile's metadata cannot be
// read, writes it again with this port and secret. Only presence is checked, never the content.
// Checks that fell due while the keeper could not run all come, back to back; none is skipped.
// Runs until `cancel` is cancelled or its executor stops; never fails otherwise.
boost::asio::awaitable<void> keep_lockfile(std::uint16_t port, std::shared_ptr<const std::string> secret,
                                           async::Clock& clock,
                                           async::CancelFlag cancel = async::CancelFlag::none());

// Starts keep_lockfile as a detached task; `clock` must outlive it.
void spawn_lockfile_keeper(const boost::asio::any_io_executor& executor, std::uint16_t port,
                           std::shared_ptr<const std::string> secret, async::Clock& clock);

}  // namespace vexo::localapi
