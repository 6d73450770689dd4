#include "account/sign_in.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <string>
#include <utility>

#include "account/qr.hpp"
#include "account/session_requests.hpp"
#include "account/session_time.hpp"
#include "account/sign_in_poll.hpp"
#include "shell/opener.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/unix_time.hpp"

namespace vexo::account {

std::string_view flow_text(SignInFlow flow) { return flow == SignInFlow::Device ? "device" : "code"; }

boost::asio::awaitable<void> start_sign_in(std::shared_ptr<Account> account, async::Clock& clock,
                                           SignInFlow flow) {
  // Taken before the request, so the poll task of any earlier attempt ends at its next check.
  const std::uint64_t attempt = account->sign_in_attempt.fetch_add(1) + 1;
  const std::string& base = account->service_url;

  LoginStartResponse reply;
  try {
    reply = co_await request_login(*account->client, base, std::string(flow_text(flow)));
  } catch (...) {
    throw Error::from_current().with_context("start a sign-in at {}", base);
  }
  if (reply.login_id.empty() || reply.poll_secret.empty()) {
    throw Error("the session service returned an incomplete sign-in");
  }

  PendingSignIn pending{.flow = std::string(flow_text(flow)),
                        .authorize_url = reply.authorize_url,
                        .user_code = reply.user_code,
                        .verification_uri = reply.verification_uri,
                        .verification_uri_complete = reply.verification_uri_complete,
                        .qr_svg = std::nullopt,
                        .expires_at = saturating_add(
                            unix_seconds(clock.wall_now()),
                            reply.expires_in >= 1 ? reply.expires_in : default_sign_in_lifetime_seconds)};
  std::int64_t interval = default_poll_interval_seconds;
  if (flow == SignInFlow::Device) {
    const auto& url =
        reply.verification_uri_complete ? reply.verification_uri_complete : reply.verification_uri;
    if (!url) throw Error("the session service returned no verification URL");
    pending.qr_svg = render_qr_svg(*url);
    if (reply.interval >= 1) interval = reply.interval;
  } else {
    if (!reply.authorize_url) throw Error("the session service returned no sign-in URL");
    const std::string& url = *reply.authorize_url;
    if (!shell::is_http_url(url)) throw Error::format("refusing to open {}", url);
    // A start overtaken while its request was out opens no browser for a sign-in nobody polls.
    if (account->sign_in_attempt.load() != attempt) co_return;
    with_context(fmt::format("open {}", url), [&] { shell::open_url(url); });
  }

  {
    auto state = co_await account->state.write();
    // Overtaken by another start, a cancel or a sign-out: that one decides what the page shows.
    if (account->sign_in_attempt.load() != attempt) co_return;
    state->pending = std::move(pending);
    state->error.reset();
  }
  co_await emit_account(*account);

  auto executor = co_await boost::asio::this_coro::executor;
  async::spawn(executor,
               poll_sign_in(account, clock, attempt, std::move(reply.login_id), std::move(reply.poll_secret),
                            interval),
               "sign-in poll");
}

boost::asio::awaitable<void> cancel_login(Account& account) {
  account.sign_in_attempt.fetch_add(1);
  {
    auto state = co_await account.state.write();
    state->pending.reset();
    state->error.reset();
  }
  co_await emit_account(account);
}

}  // namespace vexo::account
