// The four sign-in and session routes of the session service, each under the service base URL
// (no trailing "/"), with their bodies. None carries an Authorization header.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "account/session_records.hpp"
#include "support/http/client.hpp"

namespace vexo::account {

inline constexpr std::string_view login_route = "/v1/auth/login";
inline constexpr std::string_view poll_route = "/v1/auth/poll";
inline constexpr std::string_view refresh_route = "/v1/auth/refresh";
inline constexpr std::string_view logout_route = "/v1/auth/logout";

// {"flow":...}: "device" for the QR sign-in, "code" for the browser sign-in.
struct LoginRequest {
  std::string flow{};
};

// {"login_id":...,"poll_secret":...}, from the LoginStartResponse that started the sign-in.
struct PollRequest {
  std::string login_id{};
  std::string poll_secret{};
};

// {"refresh_token":...}: the body of both a renewal and a logout.
struct RefreshTokenRequest {
  std::string refresh_token{};
};

constexpr auto json_record(std::type_identity<LoginRequest>) {
  return json::record("LoginRequest", json::field("flow", &LoginRequest::flow));
}
constexpr auto json_record(std::type_identity<PollRequest>) {
  return json::record("PollRequest", json::field("login_id", &PollRequest::login_id),
                      json::field("poll_secret", &PollRequest::poll_secret));
}
constexpr auto json_record(std::type_identity<RefreshTokenRequest>) {
  return json::record("RefreshTokenRequest",
                      json::field("refresh_token", &RefreshTokenRequest::refresh_token));
}

// Errors are post_session_json's; each caller adds its own context.
boost::asio::awaitable<LoginStartResponse> request_login(http::Client& client, std::string_view base,
                                                         std::string flow);
// `poll_url` is the base followed by poll_route, built once per sign-in.
boost::asio::awaitable<LoginPollResponse> request_poll(http::Client& client, std::string poll_url,
                                                       PollRequest body);
boost::asio::awaitable<LoginPollResponse> request_refresh(http::Client& client, std::string_view base,
                                                          std::string refresh_token);

// Tells the service that the refresh token is no longer wanted and waits for the outcome, which
// it drops unread: neither a status, a body nor a failure changes anything. Only a cancellation
// of the caller's own leaves it, as the error tagged Cancelled.
boost::asio::awaitable<void> send_logout(http::Client& client, std::string_view base,
                                         std::string refresh_token);

}  // namespace vexo::account
