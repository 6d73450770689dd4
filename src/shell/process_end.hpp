// Waiting for a child process to end without tying up a thread: its pidfd, registered with the
// event loop, becomes readable when the process has ended.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vexo::shell {

// Completes once the process behind `pidfd` has ended (it is not reaped here). Works on a
// duplicate of the descriptor, so the caller's stays its own; cancellable through Asio. Fails
// with the system's error when the descriptor cannot be watched.
boost::asio::awaitable<void> wait_for_end(int pidfd);

}  // namespace vexo::shell
