#include "localapi/game_link.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <optional>
#include <string>
#include <utility>

#include "account/account.hpp"
#include "localapi/authorise.hpp"
#include "localapi/from_game.hpp"
#include "localapi/link_frames.hpp"
#include "localapi/link_requests.hpp"
#include "localapi/link_writer.hpp"
#include "shell/event_sink.hpp"
#include "shell/events.hpp"
#include "social/social.hpp"
#include "support/async/clock.hpp"
#include "support/async/task.hpp"
#include "support/async/task_group.hpp"
#include "support/http/query.hpp"
#include "support/log.hpp"
#include "support/scope_exit.hpp"

namespace vexo::localapi {
namespace {

namespace asio = boost::asio;

// Logs the count a link's start or end reached and tells the page.
void tell_links(const LocalApiState& state, bool connected, std::uint64_t linked) {
  log::info(log::target::localapi, connected ? "a game connected" : "a game disconnected",
            {{"links", linked}});
  state.events.emit(shell::events::game, fmt::format(R"({{"linked":{}}})", linked));
}

// Raises or lowers the count, logs the change and tells the page, in the counter's turn.
void change_links(const LocalApiState& state, bool connected) {
  state.links->change(connected, [&](std::uint64_t linked) { tell_links(state, connected, linked); });
}

// The runner of a game's requests. A request's failure is its own: logged under its name, it ends
// neither the link nor the others. Each request keeps the runner, so a request in flight when the
// game goes away still finishes.
class RequestRunner : public std::enable_shared_from_this<RequestRunner> {
 public:
  // The requests run on the connection's strand, `limit` at most at once.
  RequestRunner(asio::any_io_executor executor, std::shared_ptr<social::Social> social, std::size_t limit)
      : social_(std::move(social)), requests_(std::move(executor), async::CancelFlag::none(), limit) {}

  // Waits, in arrival order, while the game already has its limit of requests running.
  asio::awaitable<void> start(asio::awaitable<void> task, const char* name) {
    co_await requests_.spawn_when_room(run(shared_from_this(), std::move(task), name));
  }

  social::Social& social() { return *social_; }
  const std::shared_ptr<social::Social>& shared_social() { return social_; }

 private:
  // The runner stays in the frame (a coroutine keeps its parameters) until the request ends.
  static asio::awaitable<void> run(std::shared_ptr<RequestRunner> /*runner*/, asio::awaitable<void> task,
                                   const char* name) {
    std::exception_ptr failure;
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    async::log_task_end(name, std::move(failure));
  }

  std::shared_ptr<social::Social> social_;
  async::TaskGroup requests_;
};

asio::awaitable<void> handle(FromGame request, RequestRunner& runner, const LinkSender& sender) {
  if (auto* r = std::get_if<ChatSend>(&request)) {
    co_await runner.start(
        handle_chat_send(runner.shared_social(), sender, std::move(r->to), std::move(r->body)),
        "game chat.send");
  } else if (std::holds_alternative<FriendsRefresh>(request)) {
    sender.put(friends_snapshot_frame(co_await social::social_snapshot(runner.social())));
  } else if (auto* r = std::get_if<FriendAdd>(&request)) {
    co_await runner.start(
        handle_friend_add(runner.shared_social(), sender, std::move(r->gamename), std::move(r->gametag)),
        "game friend.add");
  } else if (auto* r = std::get_if<FriendAccept>(&request)) {
    co_await runner.start(handle_friend_accept(runner.shared_social(), std::move(r->request_id)),
                          "game friend.accept");
  } else if (auto* r = std::get_if<FriendDecline>(&request)) {
    co_await runner.start(handle_friend_decline(runner.shared_social(), std::move(r->request_id)),
                          "game friend.decline");
  }
}

}  // namespace

asio::awaitable<http::Response> ws_handler(LocalApiState state, GameLinkSettings settings,
                                           http::Request request) {
  if (auto refusal = http::check_websocket_handshake(request)) co_return std::move(*refusal);
  const auto query = http::decode_query(request.query_string);
  std::optional<std::string_view> query_secret;
  if (auto it = query.find("secret"); it != query.end()) query_secret = it->second;
  if (!authorise_request(request.headers, query_secret, *state.secret)) co_return unauthorised();
  http::WebSocketLimits limits;
  limits.close_wait = settings.limits.close_wait;
  co_return http::accept_websocket(
      request,
      [state = std::move(state), settings](http::WebSocket ws) {
        return run_game_link(std::move(ws), state, settings);
      },
      limits);
}

asio::awaitable<void> run_game_link(http::WebSocket ws, LocalApiState state, GameLinkSettings settings) {
  change_links(state, true);
  // However the link ends, the count comes down and the page hears of it.
  ScopeExit counted([&state] { change_links(state, false); });

  auto socket = std::make_shared<LinkSocket>(std::move(ws));
  auto queue =
      std::make_shared<LinkQueue>(settings.limits.queued_bytes, [weak = std::weak_ptr<LinkSocket>(socket)] {
        // Posted: the put that passed the bound may run on any thread, inside any emit.
        if (auto s = weak.lock()) asio::post(s->executor(), [s] { s->shut_down(); });
      });
  std::optional<LinkSender> sender(std::in_place, queue);

  // Only the profile: the launcher's own session token goes no further.
  std::optional<account::Player> player;
  if (state.account) {
    if (auto signed_in = co_await account::current_account(*state.account))
      player = std::move(signed_in->player);
  }
  sender->put(hello_frame(player));
  social::FriendsState friends;
  if (state.social) friends = co_await social::social_snapshot(*state.social);
  sender->put(friends_snapshot_frame(friends));

  const auto friends_listener = state.events.listen(
      std::string(shell::events::friends),
      [s = *sender](const std::string& payload) { s.put(forwarded_friends_frame(payload)); });
  const auto chat_listener = state.events.listen(
      std::string(shell::events::chat),
      [s = *sender](const std::string& payload) { s.put(forwarded_chat_frame(payload)); });
  ScopeExit listening([&] {
    state.events.unlisten(friends_listener);
    state.events.unlisten(chat_listener);
  });

  auto writer = start_link_writer(socket, queue, settings.clock, settings.limits.write_stall);

  auto runner = std::make_shared<RequestRunner>(socket->executor(), state.social, settings.limits.requests);
  for (;;) {
    auto message = co_await socket->ws().read();
    if (!message) break;
    if (!message->text) continue;
    auto request = decode_from_game(message->data);
    if (!request || !state.social) continue;
    co_await handle(std::move(*request), *runner, *sender);
  }

  listening.run();
  sender.reset();
  // The game is gone or closing: nothing it would still read is worth holding the teardown for.
  socket->shut_down();
  co_await queue->senders_gone();
  co_await writer->ended();

  counted.run();
}

}  // namespace vexo::localapi
