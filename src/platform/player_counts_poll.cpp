#include "platform/player_counts_poll.hpp"

#include "platform/platform.hpp"
#include "platform/player_counts.hpp"
#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "support/async/clock.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/http/gathered_reply.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace vexo::platform {
namespace {

constexpr auto poll_period = std::chrono::seconds(30);

bool is_refusal(int status) { return status >= 400 && status <= 599; }

}  // namespace

boost::asio::awaitable<void> refresh_player_counts(Platform& platform) {
  const std::string url = platform.service_url + "/v1/presence";
  // The counts are the same for everybody: the request never carries the player's token.
  http::GatheredReply received = co_await http::gather_reply(*platform.client, http::ClientRequest::get(url),
                                                             max_player_counts_body, "the answer");
  if (received.failure && (received.status == 0 || received.failure->is(ErrorKind::Cancelled))) {
    throw std::move(*received.failure).context("ask " + url + " for the player counts");
  }
  if (is_refusal(received.status)) {
    throw Error::format("the service answered {} for the player counts", http::status_text(received.status));
  }
  if (received.failure) throw std::move(*received.failure).context("read the player counts from " + url);
  // The answer is kept whole or not at all.
  auto decoded = json::read<PlayerCounts>(received.body);
  if (!decoded.ok()) throw decoded.error().to_error().context("decode the player counts from " + url);
  PlayerCounts fresh = std::move(decoded).value();

  bool changed = false;
  {
    auto stored = co_await platform.counts.write();
    changed = *stored != fresh;
    *stored = fresh;
  }
  if (!changed) co_return;
  std::string payload;
  serialize_player_counts(fresh, payload);
  platform.events.emit(shell::events::presence, payload);
}

boost::asio::awaitable<void> poll_player_counts(std::shared_ptr<Platform> platform,
                                                std::shared_ptr<async::Clock> clock) {
  for (;;) {
    try {
      co_await refresh_player_counts(*platform);
    } catch (const std::exception& e) {
      Error error = Error::from(e);
      if (error.is(ErrorKind::Cancelled)) throw;
      log::debug(log::target::platform, "reading the player counts failed", {{"err", error.text()}});
    }
    // The wait starts when the fetch has ended, so a slow service is never asked twice at once.
    co_await clock->sleep_for(poll_period);
  }
}

void spawn_poll_player_counts(const boost::asio::any_io_executor& executor,
                              std::shared_ptr<Platform> platform, std::shared_ptr<async::Clock> clock) {
  async::spawn(executor, poll_player_counts(std::move(platform), std::move(clock)), "poll_player_counts");
}

}  // namespace vexo::platform
