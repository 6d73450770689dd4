#include "localapi/lockfile_keeper.hpp"

#include <sys/stat.h>

#include <functional>
#include <utility>

#include "localapi/discovery.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::localapi {
namespace {

void restore_if_gone(std::uint16_t port, const std::string& secret) {
  struct stat st {};
  if (::stat(lockfile_path().c_str(), &st) == 0) return;
  try {
    const auto file = write_lockfile(port, secret);
    log::warn(log::target::localapi,
              "the lockfile had gone; wrote it again so games can still find this launcher",
              {log::Field::bare("lockfile", quoted(file))});
  } catch (const std::exception& e) {
    log::error(log::target::localapi, "could not restore the lockfile", {{"err", Error::from(e).message()}});
  }
}

}  // namespace

boost::asio::awaitable<void> keep_lockfile(std::uint16_t port, std::shared_ptr<const std::string> secret,
                                           async::Clock& clock, async::CancelFlag cancel) {
  // The lockfile was just written, so the first check waits a period. Each check is due a period after
  // the one before was due; checks that fell due while the keeper was held up come back to back.
  std::function<void()> check = [port, secret] { restore_if_gone(port, *secret); };
  co_await clock.run_blocking_every(clock.now() + lockfile_check_period, lockfile_check_period,
                                    std::move(check), std::move(cancel));
}

void spawn_lockfile_keeper(const boost::asio::any_io_executor& executor, std::uint16_t port,
                           std::shared_ptr<const std::string> secret, async::Clock& clock) {
  async::spawn(executor, keep_lockfile(port, std::move(secret), clock), "lockfile keeper");
}

}  // namespace vexo::localapi
