#include "account/session_requests.hpp"

#include <utility>

#include "account/session_client.hpp"

namespace vexo::account {
namespace {

std::string route_url(std::string_view base, std::string_view route) {
  std::string url(base);
  url += route;
  return url;
}

}  // namespace

boost::asio::awaitable<LoginStartResponse> request_login(http::Client& client, std::string_view base,
                                                         std::string flow) {
  LoginRequest body{std::move(flow)};
  co_return co_await post_session_json<LoginStartResponse>(client, route_url(base, login_route), body);
}

boost::asio::awaitable<LoginPollResponse> request_poll(http::Client& client, std::string poll_url,
                                                       PollRequest body) {
  co_return co_await post_session_json<LoginPollResponse>(client, std::move(poll_url), body);
}

boost::asio::awaitable<LoginPollResponse> request_refresh(http::Client& client, std::string_view base,
                                                          std::string refresh_token) {
  RefreshTokenRequest body{std::move(refresh_token)};
  co_return co_await post_session_json<LoginPollResponse>(client, route_url(base, refresh_route), body);
}

boost::asio::awaitable<void> send_logout(http::Client& client, std::string_view base,
                                         std::string refresh_token) {
  auto request = http::ClientRequest::post(route_url(base, logout_route),
                                           json::write_compact(RefreshTokenRequest{std::move(refresh_token)}),
                                           "application/json");
  try {
    co_await client.request(std::move(request));
  } catch (const Error& e) {
    if (e.is(ErrorKind::Cancelled)) throw;
  }
}

}  // namespace vexo::account
