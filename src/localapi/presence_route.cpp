#include "localapi/presence_route.hpp"

#include <optional>
#include <utility>

#include "localapi/authorise.hpp"
#include "social/presence.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::localapi {
namespace {

http::Response refuse(unsigned status, std::string body) {
  log::trace(log::target::http, "rejecting request", {{"status", status}, {"body", body}, {"kind", "json"}});
  return http::Response::text(status, std::move(body));
}

const std::string_view no_title_message =
    "say which game this is: {\"title\": \"\u2026\", \"activity\": {\u2026}}";

}  // namespace

std::variant<PresenceBody, http::Response> read_presence_body(std::string_view body) {
  auto read = json::read<PresenceBody>(body);
  if (read) return std::move(read).value();
  const auto& error = read.error();
  if (error.is_syntax()) return refuse(400, "Failed to parse the request body as JSON: " + error.text());
  return refuse(422, "Failed to deserialize the JSON body into the target type: " + error.text());
}

boost::asio::awaitable<http::Response> presence_handler(LocalApiState state, http::Request request) {
  auto read = read_presence_body(request.body);
  if (auto* refusal = std::get_if<http::Response>(&read)) co_return std::move(*refusal);
  auto& body = std::get<PresenceBody>(read);
  if (!authorise_request(request.headers, std::nullopt, *state.secret)) co_return unauthorised();

  std::string title(text::trim_white_space(body.title));
  if (title.empty()) co_return http::Response::json_error(400, "no_title", no_title_message);
  const bool accepted =
      co_await social::set_activity(*state.social, std::move(title), std::move(body.activity));
  if (!accepted) {
    co_return http::Response::json_error(409, "not_playing", "this launcher is not running that game");
  }
  co_return http::Response::json(200, R"({"status":"ok"})");
}

}  // namespace vexo::localapi
