#include "shell/process_end.hpp"

#include <fcntl.h>
#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>

#include "support/system_error.hpp"

namespace vexo::shell {

namespace asio = boost::asio;

namespace {

// Whether the pidfd reads as ended right now (level, not edge).
bool ended_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&entry, 1, 0);
    if (rc >= 0) return rc > 0;
    if (errno != EINTR) throw system_error(errno).with_context("watch the process");
  }
}

}  // namespace

asio::awaitable<void> wait_for_end(int pidfd) {
  const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw system_error(errno).with_context("watch the process");
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, copy);
  while (!ended_now(descriptor.native_handle())) {
    // The reactor watches for an edge and a wait is never tried at once, so an end that came
    // between registering and queueing the wait would be missed: look again once it is queued.
    auto initiate = [&descriptor](auto handler) {
      descriptor.async_wait(asio::posix::descriptor_base::wait_read, std::move(handler));
      pollfd entry{descriptor.native_handle(), POLLIN, 0};
      if (::poll(&entry, 1, 0) != 0) descriptor.cancel();  // ended, or the loop's check reports why not
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        std::move(initiate), token);
    if (ec && ec != asio::error::operation_aborted)
      throw system_error(ec.value()).with_context("watch the process");
    // An outside cancellation (not ours) ends the wait with the caller's cancellation.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace vexo::shell
