#include "social/gateway_supervisor.hpp"

#include "social/social.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace vexo::social {

namespace asio = boost::asio;
using std::chrono::seconds;

namespace {

constexpr seconds step{2};
constexpr seconds longest_backoff{60};

// Whether the player of `session` is still the one signed in. A sign-in started or cancelled
// meanwhile is no change: the connection stays theirs.
asio::awaitable<bool> still_signed_in(Social& social, const SocialSession& session) {
  std::optional<SocialSession> now = co_await social_session(social);
  co_return now && now->player_changes == session.player_changes &&
      now->account.player.id == session.account.player.id;
}

// Ends the connection (through `end`) as soon as the player of `session` has signed out or another
// has signed in: its frames would belong to somebody else's state. Every such change moves the
// account's count of player changes on, so the watch sleeps until the count moves.
asio::awaitable<void> watch_player(Social& social, SocialSession session, async::CancelFlag end,
                                   async::CancelFlag done) {
  try {
    std::uint64_t seen = session.player_changes;
    for (;;) {
      seen = co_await social.account->player_changes.changed_from(seen, done);
      if (!co_await still_signed_in(social, session)) {
        end.cancel();
        co_return;
      }
    }
  } catch (const Error& e) {
    if (!e.is(ErrorKind::Cancelled)) throw;
  }
}

asio::awaitable<void> run_watched(std::shared_ptr<Social> social, GatewayLimits limits, SocialSession session,
                                  const async::CancelFlag& stop) {
  async::CancelFlag end;
  async::CancelFlag::Watch stopping = stop.watch([end] { end.cancel(); });
  async::CancelFlag watch_done;
  async::TaskGroup watching(co_await asio::this_coro::executor);
  watching.spawn(watch_player(*social, std::move(session), end, watch_done));
  std::exception_ptr failure;
  try {
    co_await run_gateway(*social, limits, end);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  watch_done.cancel();
  co_await watching.wait();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> check_player(Social& social, const std::optional<std::string>& player_id) {
  {
    auto last = co_await social.last_player_id.read();
    if (*last == player_id) co_return;
  }
  {
    auto state = co_await social.friends_state.write();
    *state = FriendsState{};
  }
  {
    auto last = co_await social.last_player_id.write();
    *last = player_id;
  }
  co_await publish_social(social);
}

asio::awaitable<void> mark_offline(Social& social) {
  std::optional<GatewayOutbox> ended;
  {
    auto outbox = co_await social.gateway_outbox.write();
    ended = std::exchange(*outbox, std::nullopt);
  }
  ended.reset();
  {
    auto state = co_await social.friends_state.write();
    state->connected = false;
    for (Friend& f : state->friends) {
      f.online = false;
      f.title.clear();
    }
  }
  co_await publish_social(social);
}

asio::awaitable<void> gateway_supervisor(std::shared_ptr<Social> social, async::Clock& clock,
                                         GatewayLimits limits, async::CancelFlag stop) {
  seconds backoff = step;
  for (;;) {
    std::optional<SocialSession> session = co_await social_session(*social);
    std::optional<std::string> player_id;
    if (session) player_id = session->account.player.id;
    co_await check_player(*social, player_id);
    if (!session) {
      backoff = step;
      co_await clock.sleep_for(step, stop);
      continue;
    }
    try {
      co_await run_watched(social, limits, std::move(*session), stop);
      backoff = step;
    } catch (const std::exception& e) {
      log::debug(log::target::social, "gateway connection ended", {{"err", Error::from(e).text()}});
      backoff = std::min(backoff * 2, longest_backoff);
    }
    co_await mark_offline(*social);
    co_await clock.sleep_for(backoff, stop);
  }
}

}  // namespace vexo::social
