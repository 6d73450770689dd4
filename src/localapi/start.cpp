#include "localapi/start.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "localapi/address.hpp"
#include "localapi/discovery.hpp"
#include "localapi/lockfile_keeper.hpp"
#include "localapi/routes.hpp"
#include "localapi/server_task.hpp"
#include "support/async/blocking.hpp"
#include "support/async/task.hpp"
#include "support/log.hpp"

namespace vexo::localapi {

namespace asio = boost::asio;

asio::awaitable<std::shared_ptr<const LocalApi>> start_local_api(shell::EventSink& events,
                                                                 std::shared_ptr<account::Account> account,
                                                                 std::shared_ptr<social::Social> social,
                                                                 async::Clock& clock) {
  auto links = std::make_shared<LinkCounter>(0);
  auto bound = co_await bind_local_api_address(clock);
  const std::uint16_t port = bound.listener->port();
  // On failure the listener closes as `bound` goes.
  auto write = async::blocking([port, &bound] { return write_lockfile(port, bound.secret); });
  const auto lockfile = co_await std::move(write);
  log::info(log::target::localapi, "local API listening",
            {{"port", port}, log::Field::bare("lockfile", quoted(lockfile))});

  auto secret = std::make_shared<const std::string>(bound.secret);
  LocalApiState state{events, std::move(account), std::move(social), secret, links};
  const auto executor = co_await asio::this_coro::executor;
  spawn_local_api_server(executor, std::move(bound.listener),
                         local_api_router(state, GameLinkSettings{.clock = clock, .limits = {}}));
  spawn_lockfile_keeper(executor, port, secret, clock);
  co_return std::make_shared<const LocalApi>(
      LocalApi{.port = port, .secret = std::move(bound.secret), .lockfile = lockfile, .links = links});
}

std::shared_ptr<const LocalApi> block_on_start(const asio::any_io_executor& executor,
                                               shell::EventSink& events,
                                               std::shared_ptr<account::Account> account,
                                               std::shared_ptr<social::Social> social, async::Clock& clock) {
  return async::block_on(executor, start_local_api(events, std::move(account), std::move(social), clock));
}

void remove_lockfile(const LocalApi& api) { remove_lockfile(api.lockfile); }

}  // namespace vexo::localapi
