// Sign-in as the session service does it: a login names a flow, the launcher polls until the
// player approved it (here: by itself after a few seconds, or at once from the page a browser or a
// QR code opens), and the refresh token renews the session until a logout withdraws it.
#include <fmt/format.h>

#include <chrono>

#include "support/crypto.hpp"
#include "support/unix_time.hpp"
#include "tools/devservice/routes.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Counted on the steady clock, so a change of the system time neither shortens nor stretches a
// pending sign-in.
constexpr auto login_lifetime = std::chrono::minutes(5);
constexpr std::int64_t session_lifetime = 3600;

// Both tokens enter the state before the reply is built, so bearer_valid and refresh know them
// from the launcher's next request on. Poll and refresh return this same object; its "complete" is
// what a polling launcher waits for.
json issue_session(DevState& state) {
  const std::string session = "st-" + crypto::random_hex(16);
  const std::string refresh = "rt-" + crypto::random_hex(16);
  state.session_tokens.insert(session);
  state.refresh_tokens.insert(refresh);
  return {{"status", "complete"},
          {"session_token", session},
          {"refresh_token", refresh},
          {"expires_at", unix_now() + session_lifetime},
          {"player", state.player}};
}

http::Response bad_request(std::string_view message) {
  return http::Response::json_error(400, "bad_request", message);
}

http::Response login(DevState& state, const http::Request& request) {
  auto body = json_object_body(request);
  // A missing body, a missing key and a value that is not a string all end as an empty flow and
  // get the 400 below; operator[] on a non-const object yields null for an absent key.
  const std::string flow = body && (*body)["flow"].is_string() ? (*body)["flow"].get<std::string>() : "";
  if (flow != "device" && flow != "code") return bad_request("flow must be \"device\" or \"code\"");
  const std::string id = "login-" + crypto::random_hex(8);
  PendingLogin pending{crypto::random_hex(16), flow, Clock::now() + state.options.approve_after,
                       Clock::now() + login_lifetime};
  // Built before pending is moved into the state, since it reads the secret from it. With a
  // lifetime of five minutes expires_in is 300.
  json reply = {{"login_id", id},
                {"poll_secret", pending.poll_secret},
                {"expires_in", std::chrono::duration_cast<std::chrono::seconds>(login_lifetime).count()},
                {"interval", 1}};
  if (flow == "device") {
    // The code is the first eight characters after "login-" in two groups: an id that begins
    // "login-1a2b3c4d" gives "1a2b-3c4d".
    const std::string code = fmt::format("{}-{}", id.substr(6, 4), id.substr(10, 4));
    reply["user_code"] = code;
    reply["verification_uri"] = state.base_url + "/device";
    reply["verification_uri_complete"] = state.base_url + "/device?login=" + id;
  } else {
    // Opening this with "&approve=now" approves the sign-in at once.
    reply["authorize_url"] = state.base_url + "/authorize?login=" + id;
  }
  state.logins.emplace(id, std::move(pending));
  fmt::print("sign-in started: {} ({})\n", id, flow);
  return http::Response::json(200, reply.dump());
}

http::Response poll(DevState& state, const http::Request& request) {
  auto body = json_object_body(request);
  if (!body || !(*body)["login_id"].is_string() || !(*body)["poll_secret"].is_string())
    return bad_request("send login_id and poll_secret");
  auto found = state.logins.find((*body)["login_id"].get<std::string>());
  if (found == state.logins.end()) return http::Response::json_error(404, "not_found", "no such sign-in");
  // The login id also stands in the page's address, so the id alone must not yield a session. A
  // wrong secret leaves the sign-in as it was.
  if (found->second.poll_secret != (*body)["poll_secret"].get<std::string>()) return unauthorised();
  const auto now = Clock::now();
  // Tested before the approval, so a sign-in approved but not collected within five minutes still
  // fails. The entry goes with this reply, and a further poll gets 404.
  if (now > found->second.expires_at) {
    state.logins.erase(found);
    return http::Response::json(200, json{{"status", "failed"}, {"error", "The sign-in expired."}}.dump());
  }
  if (now < found->second.approve_at) return http::Response::json(200, R"({"status":"pending"})");
  // Erased before the tokens are issued: one sign-in gives one session.
  state.logins.erase(found);
  fmt::print("signed in: {}#{}\n", state.player["gamename"].get<std::string>(),
             state.player["gametag"].get<std::string>());
  return http::Response::json(200, issue_session(state).dump());
}

// The erase both checks and spends the token: a count of 0 covers one never issued, already used
// or logged out.
http::Response refresh(DevState& state, const http::Request& request) {
  auto body = json_object_body(request);
  if (!body || !(*body)["refresh_token"].is_string()) return bad_request("send refresh_token");
  // Each renewal replaces the refresh token, as the real service rotates it.
  if (state.refresh_tokens.erase((*body)["refresh_token"].get<std::string>()) == 0)
    return http::Response::json_error(401, "invalid_grant", "the refresh token is not valid");
  fmt::print("session renewed\n");
  return http::Response::json(200, issue_session(state).dump());
}

// Answers 200 even without a usable body or with an unknown token, so a launcher can repeat it.
http::Response logout(DevState& state, const http::Request& request) {
  auto body = json_object_body(request);
  if (body && (*body)["refresh_token"].is_string())
    state.refresh_tokens.erase((*body)["refresh_token"].get<std::string>());
  fmt::print("signed out\n");
  return http::Response::json(200, "{}");
}

// The page the player's browser (or phone) opens. The service approves on its own after a few
// seconds; "approve=now" (or the QR page) does it at once.
http::Response approve_page(DevState& state, const http::Request& request, bool at_once) {
  auto login = request.query.find("login");
  if (login == request.query.end()) return http::Response::text(400, "no sign-in named");
  auto found = state.logins.find(login->second);
  if (found == state.logins.end()) return http::Response::text(404, "this sign-in has ended");
  auto approve = request.query.find("approve");
  if (at_once || (approve != request.query.end() && approve->second == "now")) {
    // Moves the due time instead of setting a flag, so poll's single comparison serves both ways
    // of approval; an expired sign-in still fails there.
    found->second.approve_at = Clock::now();
  }
  http::Response page;
  page.headers.add("Content-Type", "text/html; charset=utf-8");
  page.body =
      "<!doctype html><title>Vexo sign-in</title><p>The development service signs you in; you can close "
      "this page.</p>";
  return page;
}

}  // namespace

void add_auth_routes(http::Router& router, const StatePtr& state) {
  auto route = [&](std::string method, std::string path,
                   http::Response (*handle)(DevState&, const http::Request&)) {
    // The stored handler copies state and handle because it runs after this function has returned.
    // It does not suspend inside handle, so one request's changes are complete before another
    // route runs.
    router.add(std::move(method), std::move(path),
               [state, handle](http::Request request) -> asio::awaitable<http::Response> {
                 co_return handle(*state, request);
               });
  };
  route("POST", "/v1/auth/login", login);
  route("POST", "/v1/auth/poll", poll);
  route("POST", "/v1/auth/refresh", refresh);
  route("POST", "/v1/auth/logout", logout);
  // Lambdas without captures convert to the plain function pointer that route takes; they only fix
  // at_once.
  route("GET", "/authorize", [](DevState& s, const http::Request& r) { return approve_page(s, r, false); });
  route("GET", "/device", [](DevState& s, const http::Request& r) { return approve_page(s, r, true); });
}

}  // namespace vexo::devservice
