#include "social/gateway_connection.hpp"

#include "social/gateway_envelope.hpp"
#include "social/gateway_events.hpp"
#include "social/gateway_queue.hpp"
#include "social/presence.hpp"
#include "social/social.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/http/header_syntax.hpp"
#include "support/http/websocket_client.hpp"
#include "support/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <exception>
#include <limits>
#include <utility>

namespace vexo::social {

namespace asio = boost::asio;

std::string gateway_url(std::string_view service_base) {
  std::string url;
  if (service_base.starts_with("https://")) {
    url = "wss://" + std::string(service_base.substr(8));
  } else if (service_base.starts_with("http://")) {
    url = "ws://" + std::string(service_base.substr(7));
  } else {
    url = std::string(service_base);
  }
  while (url.ends_with('/')) url.pop_back();
  return url + "/v1/gateway";
}

asio::awaitable<void> gateway_writer(std::shared_ptr<GatewayQueue> queue,
                                     std::shared_ptr<http::WebSocketClient> ws,
                                     std::shared_ptr<const std::atomic<bool>> aborted) {
  while (auto text = co_await queue->next()) {
    if (aborted->load()) co_return;
    try {
      co_await ws->write_text(std::move(*text));
    } catch (const std::exception&) {
      // Reading on would show a connection that can no longer carry our presence as live.
      ws->abort();
      co_return;
    }
  }
  if (aborted->load()) co_return;
  try {
    co_await ws->close();
  } catch (const std::exception&) {
    // The read side sees how the connection ended.
  }
}

namespace {

// The sequence rule, then the event itself.
asio::awaitable<void> handle_frame(Social& social, const std::string& frame, const SocialSession& session) {
  std::optional<Envelope> envelope = read_envelope(frame);
  if (!envelope) co_return;
  if (envelope->seq) {
    const std::uint64_t seq = *envelope->seq;
    bool gap = false;
    {
      auto expected = co_await social.gateway_seq.write();
      gap = envelope->type != "hello" && expected->has_value() && seq > **expected;
      // After the last number there is none to expect: the next frame cannot be a gap.
      if (seq == std::numeric_limits<std::uint64_t>::max()) {
        expected->reset();
      } else {
        *expected = seq + 1;
      }
    }
    if (gap) {
      log::warn(log::target::social, "missed gateway events; asking for the list again", {{"seq", seq}});
      auto outbox = co_await social.gateway_outbox.read();
      if (*outbox) (*outbox)->queue_resync();
    }
  }
  co_await apply_gateway_event(social, session, envelope->type, frame);
}

}  // namespace

asio::awaitable<void> run_gateway(Social& social, GatewayLimits limits, async::CancelFlag stop) {
  std::optional<SocialSession> session = co_await social_session(social);
  if (!session) throw Error("not signed in");
  const std::string url = gateway_url(social.service_base);

  std::string authorization = "Bearer " + session->account.session_token;
  // Checked here so that the error never quotes the token.
  if (!http::valid_header_value(authorization)) throw Error("the session token cannot go into a header");
  http::WebSocketOptions options;
  options.headers.add("Authorization", std::move(authorization));
  options.connect_timeout = limits.connect;
  options.keep_alive = limits.keep_alive;
  options.close_timeout = limits.close;

  std::shared_ptr<http::WebSocketClient> ws;
  try {
    ws = co_await http::WebSocketClient::connect(url, std::move(options));
  } catch (const std::exception& e) {
    throw Error::from(e).context("connect to " + url);
  }
  log::info(log::target::social, "gateway connected", {{"url", url}});

  auto queue = std::make_shared<GatewayQueue>();
  {
    auto outbox = co_await social.gateway_outbox.write();
    *outbox = GatewayOutbox(queue);
  }
  {
    auto seq = co_await social.gateway_seq.write();
    seq->reset();
  }
  co_await publish_presence(social);

  // A stop ends the connection as a logout does: the writer finds its queue closed and closes.
  async::CancelFlag::Watch stopping = stop.watch([queue] { queue->close(); });

  auto aborted = std::make_shared<std::atomic<bool>>(false);
  async::TaskGroup writing(co_await asio::this_coro::executor);
  writing.spawn(gateway_writer(queue, ws, aborted));

  std::exception_ptr failure;
  try {
    for (;;) {
      http::WebSocketMessage message = co_await ws->read();
      if (message.kind == http::WebSocketMessage::Kind::Close) break;
      if (message.kind == http::WebSocketMessage::Kind::Text) {
        co_await handle_frame(social, message.data, *session);
      }
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }

  // The writer stops at once and sends nothing more; dropping the connection ends a send it is
  // in. Once it is gone nothing of this connection runs any more.
  aborted->store(true);
  queue->close();
  ws->abort();
  co_await writing.wait();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vexo::social
